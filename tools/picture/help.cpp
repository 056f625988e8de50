#include "tools/picture/help.h"

#include <algorithm>

#include "intro_build_info.h"
#include "picture/text.h"
#include "system/ilbm/picture.h"

namespace picture {

namespace {

// The numbers the texts name, from the system's own constants.
const std::string screen = screen_size_text();                // "640 x 480"
const std::string limit = with_commas(intro::picture_bytes);  // "153,600"

}  // namespace

const std::vector<CommandHelp>& command_help() {
    static const std::vector<CommandHelp> commands = {
        {"convert", "convert [OPTIONS] IMAGE OUT",
         "make a picture the player shows from any image (PNG, JPEG, GIF, BMP, ...)",
         "Usage: intro-picture convert [OPTIONS] IMAGE OUT\n"
         "\n"
         "Reads IMAGE (PNG, JPEG, GIF, BMP, TGA, PNM, ILBM, WebP, ...; \"-\" for standard input, its\n"
         "format told by its first bytes), fits it to " +
             screen +
             ", chooses 16 colours as the player\n"
             "shows them (6 bits per component) and writes the ILBM picture OUT (\"-\" for standard output).\n"
             "\n"
             "Options:\n"
             "  --fit                 keep the aspect ratio, with a border around the picture (default)\n"
             "  --crop                keep the aspect ratio and fill the screen, cutting off what sticks out\n"
             "  --stretch             fill the screen, changing the aspect ratio\n"
             "  --scale-filter NAME   nearest: each pixel from the nearest source pixel, no new colours\n"
             "                        (the default for images of 16 colours or fewer); smooth: area\n"
             "                        average or bilinear in linear light (the default for the rest)\n"
             "  --border COLOUR       the border's colour, #RRGGBB or a name (black, white, ...); auto: the\n"
             "                        colour most common at the image's edges. Default black; pixel art\n"
             "                        of 16 colours without black gets auto, to stay at 16 colours\n"
             "  --palette FILE        use these colours (at most 16, kept in their order): a GIMP palette\n"
             "                        (.gpl, as GIMP and GrafX2 write it; its first 16 entries) or an\n"
             "                        image whose colours are the palette\n"
             "  --dither LEVEL        dithering from 0 (none) to 1 (full, the default); less dithering\n"
             "                        makes flatter colours and a smaller file\n"
             "  --speed N             quantizer speed from 1 (slowest, best colours) to 10 (fastest);\n"
             "                        default 4\n"
             "  --strict              take the settings as given: refuse a picture that does not fit\n"
             "                        rather than lower the dithering, and refuse a damaged image\n"
             "\n"
             "An image of 16 colours or fewer, border included, keeps its colours exactly: no colours\n"
             "are chosen and nothing is dithered. Photos are turned as their EXIF orientation says;\n"
             "transparent parts are laid over the border colour; of an animation the first frame is\n"
             "used.\n"
             "\n"
             "The player loads at most " +
             limit +
             " bytes. A picture that would be larger gets less\n"
             "dithering, step by step, and then, if it still does not fit, is smoothed slightly; what\n"
             "was used is said on standard error. A damaged image (a truncated JPEG, say) is converted\n"
             "as far as it reads, with a warning naming the damage.\n"
             "\n"
             "OUT is never destroyed: a file is replaced whole or not at all (a failure leaves the old\n"
             "one as it was), a symbolic link keeps pointing where it did and its target is replaced,\n"
             "and a FIFO, a character device or standard output is written directly.\n"},
        {"export", "export PICTURE OUT.png", "write what the player shows for a picture as a PNG",
         "Usage: intro-picture export PICTURE OUT.png\n"
         "\n"
         "Decodes PICTURE (\"-\" for standard input) with the intro's own reader on the software PC,\n"
         "shows it as the intro does (mode 12h, its palette registers, the picture's colours in the\n"
         "DAC) and writes the screen as an indexed PNG (\"-\" for standard output): four bits a pixel,\n"
         "the colour numbers of the screen, and a 16-entry palette of the colours it shows, each\n"
         "6-bit component widened as the screen widens it, (v << 2) | (v >> 4). A paint program\n"
         "opens it ready to be edited and converted again.\n"
         "\n"
         "Fails when PICTURE is not an ILBM picture or the player would not load or decode it;\n"
         "warns when it loads it but does not show it correctly (intro-picture info tells why).\n"
         "OUT is written as convert writes its output: never destroyed.\n"},
        {"info", "info PICTURE", "describe a picture file and say whether the player shows it correctly",
         "Usage: intro-picture info PICTURE\n"
         "\n"
         "Prints the chunks, the bitmap header, the file size against the player's " +
             limit +
             "-byte limit,\n"
             "and whether the player shows the picture correctly, and if not, why. The player finds chunks\n"
             "by searching for their ids byte by byte, so info also reports ids that it would find in the\n"
             "wrong place. PICTURE may be \"-\" for standard input. Exit status 0 when the player shows\n"
             "the picture correctly, 1 when it does not or the file cannot be read.\n"},
        {"share", "share [-C FOLDER] [--html FILE] [--dos FILE.zip]",
         "hand an intro over: one HTML file that plays anywhere, or a .zip for DOS",
         "Usage: intro-picture share [-C FOLDER] [--html FILE] [--dos FILE.zip]\n"
         "\n"
         "Takes kelu.dat and ra07.dat from FOLDER (default: the current folder; names matched\n"
         "without regard to case, as DOS does) and makes, with --html, one HTML file holding the\n"
         "machine, the web page's player and both pictures, which plays the intro in a browser from\n"
         "anywhere, offline (keys skip, Alt+Enter is full screen, ?keys= and ?clock= as on the page);\n"
         "with --dos, a .zip of INTRO.COM, KELU.DAT, RA07.DAT, a README.TXT and a dosbox.conf that\n"
         "plays it (dosbox -conf dosbox.conf in the unzipped folder). The web page's Share buttons\n"
         "make the same files.\n"
         "\n"
         "Pictures that the intro would not show as they are meant to be seen are refused\n"
         "(intro-picture info tells why). The files come with the web page's build: beside the\n"
         "program in a build tree, in share/intro/page once installed. FILE is written as convert\n"
         "writes its output: never destroyed.\n"},
        {"help", "help [COMMAND]", "this help, or a command's",
         "Usage: intro-picture help [COMMAND]\n"
         "\n"
         "Prints the general help, or with COMMAND that command's help (the same as\n"
         "intro-picture COMMAND --help).\n"},
    };
    return commands;
}

const CommandHelp* find_command_help(std::string_view name) {
    for (const CommandHelp& c : command_help())
        if (name == c.name) return &c;
    return nullptr;
}

std::string general_help() {
    std::string text =
        "Usage: intro-picture COMMAND [OPTIONS] ARGUMENTS\n"
        "       intro-picture --version\n"
        "\n"
        "Makes pictures for the intro player: " +
        screen + " pixels, 16 colours, IFF ILBM files of at most\n" + limit +
        " bytes.\n"
        "\n"
        "Commands:\n";
    for (const CommandHelp& c : command_help()) {
        std::string line = std::string("  ") + c.synopsis;
        line.resize(std::max<size_t>(line.size() + 2, 32), ' ');
        text += line + c.summary + "\n";
    }
    text +=
        "\n"
        "intro-picture help COMMAND (or intro-picture COMMAND --help) tells more about each;\n"
        "intro-picture --version prints the version and the git commit it was built from.\n"
        "Exit status: 0 done, 1 the input or the output failed, 2 wrong command line.\n";
    return text;
}

std::string version_text() {
    return std::string("intro-picture ") + INTRO_VERSION + " (git " + INTRO_GIT_COMMIT + ")\n";
}

}  // namespace picture
