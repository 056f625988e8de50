// The software PC's DOS files: names on the mounted folder, confinement to it, the handle table,
// access modes, reads and writes through the memory bus, and the console.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "tests/support/temp_folder.h"

namespace {

using dos_test::Bytes;
using dos_test::TempFolder;
using vpc::DosError;

class DosFiles : public ::testing::Test {
protected:
    // config() runs before machine exists, so it may use folder and console but must not touch
    // machine.
    DosFiles() : machine(config()) {}

    vpc::MachineConfig config() {
        vpc::MachineConfig c;
        c.folder = folder.path() / "c";
        // The machine gets a pointer, so console has to live as long as it does.
        c.standard_output = &console;
        // Makes c as well as Pics, before the machine is constructed on that folder.
        std::filesystem::create_directories(c.folder / "Pics");
        return c;
    }

    bool open(const char* name, uint16_t& handle, uint8_t access = pc::dos_access_read) {
        return pc::dos_open(name, access, handle);
    }

    TempFolder folder;  // c/ is the mounted folder; a file beside it must stay out of reach
    std::ostringstream console;
    // Keep this last. Members are constructed in the order they are declared, and config() needs
    // the two above; they are destroyed in reverse, so the machine goes before the folder and
    // stream it uses.
    vpc::Machine machine;
};

TEST_F(DosFiles, NamesMatchCaseInsensitively) {
    folder.write("c/Kelu.Dat", {1, 2, 3});
    folder.write("c/Pics/ra07.dat", {4});
    uint16_t h = 0;
    // Each spelling differs from the host's in case, and some add a "./" or a folder name in the
    // other case, with either slash.
    for (const char* name : {"kelu.dat", "KELU.DAT", "kElU.dAt", "./kelu.dat", "pics\\RA07.DAT", "PICS/ra07.dat"}) {
        ASSERT_TRUE(open(name, h)) << name;
        // Handles 0 to 4 are taken from the start, so the first file gets 5.
        EXPECT_GE(h, 5);
        EXPECT_TRUE(pc::dos_close(h)) << name;
    }
    EXPECT_EQ(machine.dos().open_files(), 0);
}

TEST_F(DosFiles, ExactSpellingWinsWhenTheHostHasSeveral) {
    // The three names differ only in case, so this test needs a host file system that tells them
    // apart.
    folder.write("c/a.txt", {'l'});
    folder.write("c/A.TXT", {'u'});
    folder.write("c/A.txt", {'m'});
    struct Case {
        const char* name;
        uint8_t content;
    };
    // "a.TXT" has no exact match. In byte order capitals come before small letters, so A.TXT is
    // the first of the three and its 'u' is read.
    for (Case c : {Case{"a.txt", 'l'}, Case{"A.TXT", 'u'}, Case{"A.txt", 'm'}, Case{"a.TXT", 'u'}}) {
        uint16_t h = 0, n = 0;
        ASSERT_TRUE(open(c.name, h)) << c.name;
        ASSERT_TRUE(pc::dos_read(h, {0x2000, 0}, 1, n));
        EXPECT_EQ(pc::peek(0x2000, 0), c.content) << c.name << ": exact, else the first in name order";
        pc::dos_close(h);
    }
}

TEST_F(DosFiles, NothingOutsideTheFolderCanBeReached) {
    folder.write("secret.txt", {'s'});
    folder.write("c/inside.txt", {'i'});
    // This link is inside the mounted folder but leads to its parent, so a check of the name's
    // text alone would not notice that it leaves.
    std::filesystem::create_directory_symlink(folder.path(), folder.path() / "c" / "up");
    const std::string absolute = (folder.path() / "secret.txt").string();
    // Besides names that climb out, these are names with a drive or a root, paths through the
    // linked folder, and malformed ones. Some would end at the existing inside.txt, such as
    // "c:inside.txt" and "up/c/inside.txt"; they are refused for their form or their way there,
    // not for where they end.
    const char* refused[] = {"..\\secret.txt",
                             "../secret.txt",
                             "pics\\..\\..\\secret.txt",
                             "c:inside.txt",
                             "C:\\inside.txt",
                             "\\inside.txt",
                             "/inside.txt",
                             absolute.c_str(),
                             "up\\secret.txt",
                             "up/c/inside.txt",
                             "",
                             "pics",
                             "*.txt",
                             "inside.txt\\",
                             "pics\\\\x"};
    for (const char* name : refused) {
        // A value no open would return, so the check below shows that a refusal leaves the
        // caller's handle alone.
        uint16_t h = 0xBEEF;
        EXPECT_FALSE(open(name, h)) << name;
        EXPECT_EQ(h, 0xBEEF) << name;
        EXPECT_FALSE(pc::dos_create(name, 0, h)) << name;
    }
    EXPECT_EQ(machine.dos().open_files(), 0);
    // The open and the create were both tried on names that lead to this file. Create is the one
    // that could destroy it, since it cuts what it finds.
    EXPECT_EQ(folder.read("secret.txt"), Bytes{'s'}) << "create must not have cut it";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "inside.txt"));
}

// A user's symbolic link to a plain file is read wherever it leads; writing through a link stops
// at the folder, and a link to anything but a plain file opens nothing (and never blocks).
TEST_F(DosFiles, LinksAreReadToPlainFilesAnywhereAndWrittenOnlyInsideTheFolder) {
    namespace fs = std::filesystem;
    const fs::path c = folder.path() / "c";
    fs::create_directories(folder.path() / "art");
    folder.write("art/kelu.dat", {'k'});
    folder.write("c/Pics/in.dat", {'i'});
    // Opening a named pipe normally waits for the other end. Nothing ever writes to these two, so
    // code that opened one before looking at its type would hang the test here.
    ASSERT_EQ(::mkfifo((folder.path() / "art" / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((c / "pipe.dat").c_str(), 0644), 0);
    fs::create_symlink(folder.path() / "art" / "kelu.dat", c / "kelu.dat");
    // A relative target counts from the folder that holds the link, so ../art is the art folder
    // beside c.
    fs::create_symlink("../art/kelu.dat", c / "rel.dat");
    fs::create_symlink("kelu.dat", c / "chain.dat");
    fs::create_symlink("Pics/in.dat", c / "in.lnk");
    fs::create_directory_symlink(folder.path() / "art", c / "art.lnk");
    fs::create_symlink(folder.path() / "art" / "pipe", c / "pipe.lnk");
    fs::create_symlink("/dev/null", c / "null.lnk");
    // The target does not exist. A create that followed the link would make a file outside the
    // folder, and the checks at the end look for it.
    fs::create_symlink(folder.path() / "art" / "made.dat", c / "out.new");
    fs::create_symlink("made.dat", c / "in.new");
    fs::create_symlink("loop.dat", c / "loop.dat");

    using R = vpc::OpenRefusal;
    constexpr uint8_t read_write = 0x02;
    // What one name gives in each of three uses. The content is compared only after an open that
    // succeeds, so it is 0 where none does.
    struct Case {
        const char* name;
        R read;        // a read-only open (3Dh)
        R write;       // a read-write open (3Dh)
        bool created;  // create (3Ch) cuts or makes it
        uint8_t content;
    };
    // Only a link in the last part of the name may lead out, and only for reading:
    // art.lnk\kelu.dat is refused although kelu.dat, a link to the same file, is read. For
    // writing, leading out is reported before the type of the target, so pipe.lnk gives
    // link_leads_out while pipe.dat, which is no link, gives not_a_file. A loop counts as a
    // dangling link.
    const Case cases[] = {
        {"kelu.dat", R::none, R::link_leads_out, false, 'k'},
        {"REL.DAT", R::none, R::link_leads_out, false, 'k'},
        {"chain.dat", R::none, R::link_leads_out, false, 'k'},
        {"in.lnk", R::none, R::none, true, 'i'},
        {"art.lnk", R::not_a_file, R::link_leads_out, false, 0},
        {"art.lnk\\kelu.dat", R::link_leads_out, R::link_leads_out, false, 0},
        {"pipe.lnk", R::not_a_file, R::link_leads_out, false, 0},
        {"pipe.dat", R::not_a_file, R::not_a_file, false, 0},
        {"null.lnk", R::not_a_file, R::link_leads_out, false, 0},
        {"out.new", R::dangling_link, R::dangling_link, false, 0},
        {"in.new", R::dangling_link, R::dangling_link, false, 0},
        {"loop.dat", R::dangling_link, R::dangling_link, false, 0},
    };
    for (const Case& k : cases) {
        // Both opens come before the create, which empties the target of in.lnk; the other way
        // round its 'i' could not be read.
        for (uint8_t access : {pc::dos_access_read, read_write}) {
            R expected = access == pc::dos_access_read ? k.read : k.write;
            uint16_t h = 0xBEEF, n = 0;
            bool opened = open(k.name, h, access);
            EXPECT_EQ(opened, expected == R::none) << k.name << " access " << int(access);
            // The refusal is compared after a success too, where it has to be none and not the
            // reason left by an earlier open.
            EXPECT_EQ(machine.dos().files().last_open().refusal, expected)
                << k.name << " access " << int(access) << ": "
                << vpc::describe(machine.dos().files().last_open().refusal);
            if (!opened) continue;
            // Clears the byte first. Several cases in a row expect 'k', and a read that stored
            // nothing would otherwise pass on the one before.
            pc::poke(0x2000, 0, 0);
            EXPECT_TRUE(pc::dos_read(h, {0x2000, 0}, 1, n));
            EXPECT_EQ(pc::peek(0x2000, 0), k.content) << k.name;
            pc::dos_close(h);
        }
        uint16_t h = 0xBEEF;
        bool created = pc::dos_create(k.name, 0, h);
        EXPECT_EQ(created, k.created) << k.name;
        if (created) pc::dos_close(h);
    }
    EXPECT_EQ(machine.dos().open_files(), 0);
    // Nothing outside the folder was cut or made; the link inside still is one, its target cut.
    EXPECT_EQ(folder.read("art/kelu.dat"), Bytes{'k'});
    EXPECT_FALSE(fs::exists(folder.path() / "art" / "made.dat"));
    EXPECT_FALSE(fs::exists(c / "made.dat"));
    // Create empties the file that the link leads to and does not put a new file in the link's
    // place.
    EXPECT_TRUE(fs::is_symlink(c / "in.lnk"));
    EXPECT_TRUE(folder.read("c/Pics/in.dat").empty());
    // check_open, which opens nothing, agrees with a read-only open.
    for (const Case& k : cases) EXPECT_EQ(vpc::FileTable::check_open(c, k.name).refusal, k.read) << k.name;
}

TEST_F(DosFiles, MissingFilesAndPathsAreRefused) {
    uint16_t h = 0;
    EXPECT_FALSE(open("none.dat", h));
    EXPECT_EQ(machine.dos().last_error(), DosError::file_not_found);
    // The missing part here is a folder, which DOS reports differently from a missing file in a
    // folder that exists.
    EXPECT_FALSE(open("nodir\\none.dat", h));
    EXPECT_EQ(machine.dos().last_error(), DosError::path_not_found);
    // Create makes the file only, not the folder on the way to it.
    EXPECT_FALSE(pc::dos_create("nodir\\new.dat", 0, h));
}

TEST_F(DosFiles, HandleTableHoldsTwentyWithFivePreset) {
    folder.write("c/f.dat", {0});
    std::vector<uint16_t> handles;
    uint16_t h = 0;
    while (open("f.dat", h)) handles.push_back(h);
    // Twenty handles less the five preset ones leave 15, numbered 5 to 19. The loop ends at the
    // sixteenth open, whose refusal is the error checked below.
    EXPECT_EQ(handles.size(), 15u);
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    EXPECT_EQ(machine.dos().last_error(), DosError::too_many_open_files);
    EXPECT_EQ(machine.dos().open_files(), 15);

    ASSERT_TRUE(pc::dos_close(9));
    ASSERT_TRUE(open("f.dat", h));
    EXPECT_EQ(h, 9) << "the lowest free handle";
    // 9 is in this list and is open again, so each handle is closed once and none is left over.
    for (uint16_t x : handles) EXPECT_TRUE(pc::dos_close(x));
    EXPECT_FALSE(pc::dos_close(5)) << "closed twice";
    EXPECT_EQ(machine.dos().last_error(), DosError::invalid_handle);
    // 20 is the first number beyond the table, unlike 5 above, which is in it but closed.
    EXPECT_FALSE(pc::dos_close(20));
    EXPECT_EQ(machine.dos().open_files(), 0);
}

TEST_F(DosFiles, AccessModesAreEnforced) {
    folder.write("c/f.dat", {7, 8});
    uint16_t h = 0, n = 0;
    ASSERT_TRUE(open("f.dat", h, pc::dos_access_read));
    EXPECT_FALSE(pc::dos_write(h, {0x2000, 0}, 1, n));
    EXPECT_EQ(machine.dos().last_error(), DosError::access_denied);
    pc::dos_close(h);
    ASSERT_TRUE(open("f.dat", h, pc::dos_access_write_deny_all));
    EXPECT_FALSE(pc::dos_read(h, {0x2000, 0}, 1, n));
    pc::dos_close(h);
    // The access code is refused although the file exists, so this is an error of its own and not
    // a missing file.
    EXPECT_FALSE(open("f.dat", h, 0x03));
    EXPECT_EQ(machine.dos().last_error(), DosError::invalid_access);
    EXPECT_FALSE(pc::dos_read(12, {0x2000, 0}, 1, n)) << "a handle that is not open";
    // Opening for writing has not cut the file, and the refused write has not changed it.
    EXPECT_EQ(folder.read("c/f.dat"), (Bytes{7, 8}));
}

TEST_F(DosFiles, ReadsReturnWhatIsLeftThenZeroAndWrapInTheSegment) {
    folder.write("c/f.dat", {1, 2, 3, 4, 5});
    uint16_t h = 0, n = 0;
    ASSERT_TRUE(open("f.dat", h));
    pc::poke(0x3000, 0xFFFD, 0);
    // The four bytes go to offsets FFFEh, FFFFh, 0 and 1, as a 16-bit offset counts.
    ASSERT_TRUE(pc::dos_read(h, {0x2FFF, 0xFFFE}, 4, n));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(pc::peek(0x2FFF, 0xFFFE), 1);
    EXPECT_EQ(pc::peek(0x2FFF, 0xFFFF), 2);
    EXPECT_EQ(pc::peek(0x2FFF, 0x0000), 3) << "the offset wraps to 0 of the same segment";
    EXPECT_EQ(pc::peek(0x3000, 0xFFFE), 0) << "and does not run on to the next 64 KiB";
    // One of the five bytes is left. A short count is how DOS tells the end of the file, and the
    // next read succeeds with 0.
    ASSERT_TRUE(pc::dos_read(h, {0x2000, 0}, 0x8000, n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(pc::dos_read(h, {0x2000, 0}, 0x8000, n));
    EXPECT_EQ(n, 0);
    pc::dos_close(h);
}

TEST_F(DosFiles, ReadIntoTheVideoWindowGoesThroughTheBus) {
    folder.write("c/f.dat", Bytes(16, 0xFF));
    uint16_t h = 0, n = 0;
    ASSERT_TRUE(open("f.dat", h));
    ASSERT_TRUE(pc::dos_read(h, {pc::video_segment, 0}, 16, n));
    pc::dos_close(h);
    EXPECT_EQ(n, 16);
    // In ordinary memory the bytes would read back as FFh. A read that copied straight into the
    // machine's memory array would show that here.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(machine.memory().read(0xA0000 + i), 0) << "the VGA took them";
}

TEST_F(DosFiles, CreateCutsAnExistingFileOfAnySpelling) {
    folder.write("c/OUT.BIN", dos_test::pattern(100));
    uint16_t h = 0, n = 0;
    ASSERT_TRUE(pc::dos_create("out.bin", pc::dos_attributes_normal, h));
    pc::dos_close(h);
    EXPECT_TRUE(folder.read("OUT.BIN").empty());
    // A second file beside OUT.BIN would mean that the name was matched by its exact spelling.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "c" / "out.bin"));

    // The folder is found as Pics whatever the case, while the new file keeps the spelling it was
    // created with.
    ASSERT_TRUE(pc::dos_create("pics\\New.Bin", 0, h));
    pc::poke(0x2000, 0, 'x');
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 1, n));
    // The position is after the byte just written, so there is nothing to read; what counts is
    // that the call is allowed.
    ASSERT_TRUE(pc::dos_read(h, {0x2000, 1}, 1, n)) << "a created file is open for reading too";
    pc::dos_close(h);
    EXPECT_EQ(folder.read("c/Pics/New.Bin"), Bytes{'x'});

    EXPECT_FALSE(pc::dos_create("pics", 0, h)) << "a directory";
    EXPECT_FALSE(pc::dos_create("dir.new", 0x10, h)) << "the directory attribute";
    EXPECT_EQ(machine.dos().open_files(), 0);
}

TEST_F(DosFiles, WriteOfZeroBytesSetsTheLengthToThePosition) {
    folder.write("c/f.dat", dos_test::pattern(100));
    uint16_t h = 0, n = 0;
    ASSERT_TRUE(open("f.dat", h, pc::dos_access_write_deny_all));
    pc::fill_far_words({0x2000, 0}, 0x4141, 5);
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 10, n));
    EXPECT_EQ(n, 10);
    // The position is 10 after the write above, so the file goes from 100 bytes to 10. DOS
    // programs cut or extend a file this way.
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 0, n));
    EXPECT_EQ(n, 0);
    pc::dos_close(h);
    EXPECT_EQ(folder.read("c/f.dat"), Bytes(10, 0x41));
}

TEST_F(DosFiles, AFullDiskCutsAWriteShortWithoutAFailureAndCuttingAFileGivesTheRoomBack) {
    // Given a file of 10 bytes and a disk with room for 6 more
    folder.write("c/f.dat", dos_test::pattern(10));
    machine.dos().set_free_disk_bytes(6);
    uint16_t h = 0, n = 0;
    ASSERT_TRUE(open("f.dat", h, pc::dos_access_write_deny_all));
    // 16 words are 32 bytes, enough for the longest write below, which is 20.
    pc::fill_far_words({0x2000, 0}, 0x4242, 16);

    // When 4 bytes overwrite its start, then 13 follow, then 5 more
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 4, n));
    EXPECT_EQ(n, 4) << "overwriting takes no room";
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 13, n)) << "a full disk is no failure in DOS";
    EXPECT_EQ(n, 12) << "the 6 bytes left in the file and the 6 that fit";
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 5, n));
    EXPECT_EQ(n, 0);
    pc::dos_close(h);

    // Then the file holds 16 bytes, all written
    EXPECT_EQ(folder.read("c/f.dat"), Bytes(16, 0x42));

    // And a file cut by create or by a write of nothing gives its bytes back to the disk
    ASSERT_TRUE(pc::dos_create("f.dat", 0, h));
    // The create freed all 16 bytes. A request for 20 therefore stores 16 and fills the disk
    // again.
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 20, n));
    EXPECT_EQ(n, 16);
    pc::dos_close(h);
    ASSERT_TRUE(open("f.dat", h, pc::dos_access_write_deny_all));
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 6, n));
    // The open did not cut the file, so it still has 16 bytes; this write of nothing at position 6
    // cuts it there and frees the other 10.
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 0, n));
    ASSERT_TRUE(pc::dos_write(h, {0x2000, 0}, 20, n));
    EXPECT_EQ(n, 10) << "6 bytes kept of the 16; 10 free again";
    pc::dos_close(h);
    EXPECT_EQ(machine.dos().open_files(), 0);
}

TEST_F(DosFiles, ConsoleGetsPrintAndStandardOutput) {
    // DOS ends a printed string at '$', so neither that character nor what follows it reaches the
    // console.
    pc::dos_print("ERROR: Memory allocation failed!\r\n$ not this");
    const char text[] = "out";
    pc::copy_to_far({0x2000, 0}, text, 3);
    uint16_t n = 0;
    ASSERT_TRUE(pc::dos_write(1, {0x2000, 0}, 3, n));
    EXPECT_EQ(n, 3);
    // Both ways of writing end in the one stream given to the machine, in the order of the calls
    // and with nothing added between them.
    EXPECT_EQ(console.str(), "ERROR: Memory allocation failed!\r\nout");
    // Handle 0 gives the end of the input at once instead of a failure or a wait for keys.
    ASSERT_TRUE(pc::dos_read(0, {0x2000, 0}, 10, n));
    EXPECT_EQ(n, 0) << "standard input has nothing to give";
}

}  // namespace
