// The record of the last open: why DOS refused a name, in words for the host's user, with DOS's
// own error code unchanged; and the same answer from check_open, which opens nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "tests/support/temp_folder.h"

namespace vpc {
// Failures name the refusal and the DOS error code rather than dump their bytes.
void PrintTo(OpenRefusal r, std::ostream* os) { *os << '"' << describe(r) << '"'; }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// enums' own namespace.
void PrintTo(DosError e, std::ostream* os) { *os << "DOS error " << static_cast<int>(e); }
}  // namespace vpc

namespace {

using dos_test::TempFolder;
using vpc::DosError;
using vpc::OpenRefusal;

// DOS gets c, one level below the temporary folder, so there is a real place outside it for names
// and links to reach.
TEST(OpenRecord, EachRefusalIsNamedAndDosSeesItsUsualError) {
    TempFolder folder;
    std::filesystem::path c = folder.path() / "c";
    std::filesystem::create_directories(c / "pics");
    // It exists, so refusing ..\secret.dat and out\secret.dat comes from the folder's boundary and
    // not from a missing file.
    folder.write("secret.dat", {'s'});
    folder.write("c/KELU.DAT", {'k'});
    std::filesystem::create_directory_symlink(folder.path(), c / "out");
    // The target is relative, so it resolves inside c, where no nothing.dat is made.
    std::filesystem::create_symlink("nothing.dat", c / "dangling.dat");
    std::filesystem::create_directory(c / "ra07.dat");
    const std::string long_name(130, 'a');

    struct Case {
        std::string name;
        OpenRefusal refusal;
        DosError error;
    };
    // One DOS error covers several refusals: file_not_found stands for a missing file, a wildcard
    // and a name outside the folder alike. Hence each row gives both. In kelu.dat\x a file stands
    // where a folder must, which counts as no_such_folder.
    const Case cases[] = {
        {"kelu.dat", OpenRefusal::none, DosError::none},
        {"none.dat", OpenRefusal::no_such_file, DosError::file_not_found},
        {"nodir\\kelu.dat", OpenRefusal::no_such_folder, DosError::path_not_found},
        {"kelu.dat\\x", OpenRefusal::no_such_folder, DosError::path_not_found},
        {long_name, OpenRefusal::name_too_long, DosError::path_not_found},
        {"*.dat", OpenRefusal::not_a_dos_name, DosError::file_not_found},
        {"..\\secret.dat", OpenRefusal::outside_the_folder, DosError::file_not_found},
        {"\\kelu.dat", OpenRefusal::outside_the_folder, DosError::file_not_found},
        {"c:kelu.dat", OpenRefusal::outside_the_folder, DosError::file_not_found},
        {"out\\secret.dat", OpenRefusal::link_leads_out, DosError::path_not_found},
        {"dangling.dat", OpenRefusal::dangling_link, DosError::access_denied},
        {"ra07.dat", OpenRefusal::not_a_file, DosError::access_denied},
    };
    vpc::MachineConfig config;
    config.folder = c;
    std::ostringstream console;
    // The machine is given a pointer, so the stream is declared first and outlives it.
    config.standard_output = &console;
    vpc::Machine machine(config);
    for (const Case& k : cases) {
        uint16_t handle = 0;
        bool opened = pc::dos_open(k.name.c_str(), pc::dos_access_read, handle);
        EXPECT_EQ(opened, k.error == DosError::none) << k.name;
        if (opened) pc::dos_close(handle);
        // Read before the next open replaces it. The name must be as passed, with all 130
        // characters of the long one.
        const vpc::OpenRecord& record = machine.dos().files().last_open();
        EXPECT_EQ(record.name, k.name);
        EXPECT_EQ(record.refusal, k.refusal) << k.name << ": " << vpc::describe(record.refusal);
        EXPECT_EQ(record.error, k.error) << k.name;
        // Checked only after a refusal; nothing is asked of the last error after a successful
        // open.
        if (!opened) {
            EXPECT_EQ(machine.dos().last_error(), k.error) << k.name;
        }

        vpc::OpenRecord checked = vpc::FileTable::check_open(c, k.name.c_str());
        EXPECT_EQ(checked.refusal, k.refusal) << k.name;
        EXPECT_EQ(checked.error, k.error) << k.name;
    }
    // The record names the host file as found, in its own spelling.
    EXPECT_EQ(vpc::FileTable::check_open(c, "kelu.dat").path.filename(), "KELU.DAT");
    // The one successful open was closed, and the eleven refusals and the check_open calls must
    // leave no handle behind.
    EXPECT_EQ(machine.dos().open_files(), 0);
}

}  // namespace
