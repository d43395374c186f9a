// glimpy-tool: command-line access to the program's capture, decoder and
// encoder, for every capture profile.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/camera/served_profiles.h"
#include "platform/program_lines.h"
#include "profile/profile_table.h"
#include "tools/launcher_choice.h"
#include "tools/pictures_folder.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

// Turns a command line into one call of a command and returns that command's result as the exit
// code. The commands that depend on the picture size are built once per profile, each in a
// namespace of its own, and a table made from this list leads from the profile's text to the right
// set. Control runs from splitting the options, through help and version, to the commands that
// need no profile; for the rest --profile is taken out of the arguments, and what remains goes to
// the command. Everything that fails before a profile's command is called ends in one line and
// exit 2, save for the pictures folder, which gives 1.
#define GLIMPY_PROFILE_LIST \
    X(640x360) X(640x480) X(1280x720) X(960x544) X(352x288) X(800x448) X(320x240)

// Declares the one function each profile's build offers here. For 640x360 the name pasted together
// is glimpy::p640x360::GetToolCommands; the p is needed because an identifier cannot begin with a
// digit.
#define X(tag)                          \
    namespace glimpy::p##tag {          \
        ToolCommands GetToolCommands(); \
    }
GLIMPY_PROFILE_LIST
#undef X

namespace {

// Ties a profile's text to the function that returns its commands. The function is called only for
// the profile chosen.
struct Entry {
    const char* tag;
    glimpy::ToolCommands (*get)();
};
// The second use of the list: 640x360 becomes {"640x360", glimpy::p640x360::GetToolCommands}. Text
// and namespace come from the same token, so they cannot drift apart, and a profile added to the
// list is declared and entered here together.
#define X(tag) {#tag, glimpy::p##tag::GetToolCommands},
const Entry kEntries[] = {GLIMPY_PROFILE_LIST};
#undef X

// Written out by hand for the error lines, as it is again in kHeader; neither follows from
// GLIMPY_PROFILE_LIST, so a change there has to be made in both texts too.
const char kProfiles[] = "640x360 640x480 1280x720 960x544 352x288 800x448 320x240";

// Goes to standard error when there are no arguments at all, and to standard output as the head of
// the help.
const char kUsage[] =
    "usage: glimpy-tool snap|serve|replay|decode|encode|record --profile WxH [OPTION...] "
    "[FILE...]\n"
    "       glimpy-tool cameras\n"
    "       glimpy-tool controls [--profile WxH] [--set NAME=VALUE]...\n"
    "       glimpy-tool pictures\n"
    "       glimpy-tool help [COMMAND]\n"
    "       glimpy-tool --help | --version\n";

const char kHeader[] =
    "profiles (WxH): 640x360 640x480 1280x720 960x544 352x288 800x448 320x240\n"
    "Every option takes its value as --option VALUE or --option=VALUE.\n";

// Each command's entry of the help, as `help COMMAND` prints it alone.
struct HelpEntry {
    // Compared as a whole string with the name after help, so it must be spelled as main spells
    // the command.
    const char* command;
    // Printed by fputs, which adds no line end, so each text has to bring its own.
    const char* text;
};
// The order here is the order of the full help. An entry makes a name known to help only; to run,
// a command also needs its place in main's tests.
const HelpEntry kCommandHelp[] = {
    {"snap",
     "  snap [--profile WxH] [--skip N] [--timeout S] [--dir DIR] [--no-script]\n"
     "       [--every S [--count N]] [--set NAME=VALUE]...\n"
     "      Takes one snapshot from the camera without a window, through the\n"
     "      program's own capture path: the stream is negotiated, frames are\n"
     "      checked and decoded, and the first clean frame after the first N\n"
     "      (default 5) is saved as DIR/glimpy.bmp and DIR/glimpy.jpg (DIR\n"
     "      defaults to the current directory; both files are replaced); then\n"
     "      DIR/glimpy.cmd runs, if it is there (not with --no-script). Without\n"
     "      --profile, the largest picture the camera serves (a line says which).\n"
     "      Prints a line per file written and the script's answer; a failure is\n"
     "      one line on standard error with its return code. S (default 10)\n"
     "      bounds the wait for a clean frame, in seconds, and the script's run\n"
     "      (then halted). --every S: a snapshot every S seconds while the stream\n"
     "      runs on, until --count N or a signal. Exit 1 when DIR takes no file,\n"
     "      the camera, the stream, the files or the script failed, or no clean\n"
     "      frame came within S seconds; 128 + N when ended by signal N (SIGINT,\n"
     "      SIGTERM, SIGHUP). --set sets the camera's controls once the stream\n"
     "      runs (see controls), the N frames skipped counted from then.\n"},
    {"replay",
     "  replay --profile WxH CAPTURE OUTDIR\n"
     "      CAPTURE holds consecutive isochronous transfer halves of 32767 (0x7FFF)\n"
     "      bytes each, as the camera driver fills them: packet i of a half at\n"
     "      i x stride (the profile's packet stride), each a 12-byte UVC payload\n"
     "      header and its payload; N little-endian 16-bit length entries from byte\n"
     "      0x7FFF - 4 - 2N; the last 4 bytes unused. The halves run through the\n"
     "      program's own streaming loop and frame ring with a consumer that never\n"
     "      falls behind; every frame handed over is written as\n"
     "      OUTDIR/frame-0000.jpg, frame-0001.jpg, ... in order. A capture that\n"
     "      holds no frame of the profile (none, or frames that declare another\n"
     "      size) fails and writes nothing.\n"},
    {"decode",
     "  decode --profile WxH [--repeat N] IN.jpg OUT.bmp\n"
     "      Checks and decodes one camera frame with the program's decoder and\n"
     "      writes the picture as the program's bitmap file. Exit 3 when the frame\n"
     "      check rejects the frame or its scan is damaged. Where the file's own\n"
     "      header declares something else than the program reads (it reads no\n"
     "      frame header), a note on standard error says so.\n"},
    {"encode",
     "  encode --profile WxH [--repeat N] IN.bmp OUT.jpg\n"
     "      Loads a 24-bit W x H bitmap (OS/2 1.x or Windows form) and writes the\n"
     "      JPEG file a snapshot would write.\n"},
    {"record",
     "  record --profile WxH --seconds S OUT\n"
     "      Streams S seconds (up to 3600) from the camera GLIMPY_CAMERA chooses\n"
     "      and writes the transfer halves the driver filled to OUT, in the form\n"
     "      replay reads.\n"
     "  record --profile WxH --video FILE.mkv [--seconds S]\n"
     "      Records the camera's clean frames, as the camera sent them and with\n"
     "      the time each came, into the Matroska file FILE (a new name: one that\n"
     "      exists is refused), S seconds of them or until SIGINT, SIGTERM or\n"
     "      SIGHUP, which close the file whole. A recording cut off by a kill or\n"
     "      a full disk plays up to its last complete frame.\n"},
    {"cameras",
     "  cameras\n"
     "      Lists the attached cameras in one table, V4L2 nodes and UVC cameras\n"
     "      no kernel driver serves: the back end each would use, the profiles\n"
     "      each can serve and whether it can be opened; then their Motion-JPEG\n"
     "      frame sizes and rates.\n"},
    {"controls",
     "  controls [--profile WxH] [--set NAME=VALUE]...\n"
     "      Lists the controls of the camera GLIMPY_CAMERA chooses (with --profile,\n"
     "      the one snap would choose for that size): name as v4l2-ctl spells it,\n"
     "      type, range and step, default, current value, menu entries, and\n"
     "      whether it is inactive. --set (repeatable) sets controls instead, a\n"
     "      menu by entry name or number: all of them, or none when one is\n"
     "      unknown, out of range (exit 2) or refused by the camera (exit 1).\n"},
    {"serve",
     "  serve --profile WxH [--listen [ADDR]:PORT|PORT] [--dir DIR] [--auth FILE]\n"
     "        [--no-auth] [--max-clients N] [--allow-host NAME]... [--set NAME=VALUE]...\n"
     "      Serves the camera to browsers over HTTP through the program's own\n"
     "      capture path: the page /, the Motion-JPEG stream /stream (also\n"
     "      /?action=stream), the newest frame /frame.jpg (also /?action=snapshot),\n"
     "      a snapshot as the viewer takes it by POST /snapshot (DIR/glimpy.bmp,\n"
     "      DIR/glimpy.jpg, then DIR/glimpy.cmd; answered in JSON), the last\n"
     "      snapshot /glimpy.jpg, /state and the camera's controls /controls (set\n"
     "      by POST /controls). Listens on 127.0.0.1:8080 unless told;\n"
     "      another address needs --auth FILE (a user:password line, mode 600) or\n"
     "      --no-auth; --allow-host NAME: a name a proxy in front passes as Host.\n"
     "      At most N (default 8) clients at once. A camera that fails\n"
     "      or goes is closed and opened again every 2 s. Runs until Ctrl+C or\n"
     "      SIGTERM. --set sets the camera's controls each time its stream starts.\n"
     "      Exit 1 when DIR takes no file or it cannot listen.\n"},
    {"pictures",
     "  pictures\n"
     "      Prints the folder where snapshots are kept: GLIMPY/ in the pictures\n"
     "      folder (XDG_PICTURES_DIR of ~/.config/user-dirs.dirs, else\n"
     "      ~/Pictures), where the desktop entry's viewer runs and\n"
     "      keep-snapshots.cmd keeps every snapshot.\n"},
    {"help",
     "  help [COMMAND]\n"
     "      This help, or the entry of one command.\n"},
};

// What follows the entries; the README named is the one beside the
// program (installed, or the source tree's).
void PrintFooter() {
    const std::string readme = glimpy::DocumentFile("README.md", "README.md");
    // Unlike the entries, this text is a printf format, for the sake of the path in it: a percent
    // sign added to it would have to be doubled.
    std::printf(
        "\n"
        "--repeat N runs the decoder or encoder N times and prints the time per run\n"
        "and the rate (frames/s, MP/s) on standard error; otherwise a successful\n"
        "decode or encode prints nothing.\n"
        "\n"
        "Exit codes: 0 success, 1 snap or serve failed, 2 usage or I/O error, 3 frame\n"
        "rejected or damaged.\n"
        "\n"
        "The README (%s) has more: \"Command-line\n"
        "tools\", \"The simulated camera and its settings\" and \"A real camera\" (which\n"
        "GLIMPY_CAMERA values there are); also man glimpy-tool.\n",
        readme.c_str());
}

// Null prints every entry, a name just its own; usage, header and footer come either way. A name
// that matches no entry would leave a help without entries, so main looks the name up before it
// calls this.
void PrintHelp(const char* only) {
    std::fputs(kUsage, stdout);
    std::fputs(kHeader, stdout);
    std::fputs("\n", stdout);
    for (const HelpEntry& e : kCommandHelp)
        if (!only || !std::strcmp(only, e.command)) std::fputs(e.text, stdout);
    PrintFooter();
}

// Wrong usage: one line, exit 2.
int Usage(const std::string& why) {
    platform::SayLine("glimpy-tool", why);
    return 2;
}

// glimpy-tool pictures: the folder, or one line and exit 1.
int Pictures(const glimpy::ToolArgs& args) {
    // Even an option is refused here, since the command takes nothing.
    if (!args.empty())
        return Usage("pictures: unexpected argument '" + args[0] +
                     "'; usage: glimpy-tool pictures");
    std::string error;
    // An empty string is the sign of failure, and error then holds the reason. The folder goes to
    // standard output alone on its line, so that a script can take it as it is.
    const std::string folder = glimpy::KeptSnapshotsFolder(&error);
    if (folder.empty()) {
        platform::SayLine("glimpy-tool", "pictures: " + error);
        return 1;
    }
    std::printf("%s\n", folder.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    glimpy::ToolArgs args;
    std::string error;
    // The options in braces are those that stand without a value. An option of that kind added to
    // a command must be added here as well. The program's own name, argv[0], is left out, so
    // args[0] is the command from here on.
    if (!glimpy::SplitOptionValues(glimpy::ToolArgs(argv + 1, argv + argc),
                                   {"--help", "--version", "--no-script", "--no-auth"}, &args,
                                   &error))
        return Usage(error + "; see glimpy-tool --help");
    // Also guards the reads of args[0] and args.begin() + 1 below, which need at least one
    // argument.
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Looks at every argument and not just the first, so "decode --help" prints the help and runs
    // nothing. If both --help and --version are given, the one that comes first wins.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            PrintHelp(nullptr);
            return 0;
        }
        if (a == "--version") {
            glimpy::PrintVersion("glimpy-tool");
            return 0;
        }
    }
    const std::string command = args[0];
    glimpy::ToolArgs rest(args.begin() + 1, args.end());
    // These commands leave before --profile is looked for. That matters for controls, which reads
    // --profile itself and has to get its arguments whole.
    if (command == "cameras") return glimpy::ToolCameras(rest);
    if (command == "controls") return glimpy::ToolControls(rest);
    if (command == "pictures") return Pictures(rest);
    if (command == "help") {
        if (rest.size() > 1) return Usage("help: one command at most; see glimpy-tool --help");
        if (rest.empty()) {
            PrintHelp(nullptr);
            return 0;
        }
        // The lookup comes first so that an unknown name gives an error line and exit 2, not a
        // help with no entry in it.
        for (const HelpEntry& e : kCommandHelp)
            if (rest[0] == e.command) {
                PrintHelp(e.command);
                return 0;
            }
        return Usage("help: unknown command '" + rest[0] + "'; see glimpy-tool --help");
    }
    // Checked before the profile, so that a misspelled command is named as such and not reported
    // as lacking --profile. It also leaves just six names for the dispatch at the end; a new
    // command with a profile must be added in both places.
    if (command != "replay" && command != "decode" && command != "encode" && command != "record" &&
        command != "snap" && command != "serve")
        return Usage("unknown command '" + command + "'; see glimpy-tool --help");
    std::string profile;
    // Kept apart from the text, so that an empty value still counts as given and ends as an
    // unknown profile, not as a missing one.
    bool given = false;
    // Takes every --profile and its value out, wherever they stand, so that the commands see only
    // arguments of their own. When it is given more than once, the last value holds.
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != "--profile") continue;
        if (i + 1 == rest.size())
            return Usage(command + ": --profile needs a value; profiles: " + kProfiles);
        profile = rest[i + 1];
        given = true;
        // With "--seconds 5 --profile 640x480 OUT", i is 2 here; after the erase OUT stands at 2.
        rest.erase(rest.begin() + i, rest.begin() + i + 2);
        // Steps back so that the loop's ++i lands on the argument that moved up. At i = 0 the
        // unsigned index wraps to its largest value and ++i brings it back to 0, which is well
        // defined.
        --i;
    }
    // Only snap may go without --profile; the other five stop at the test below.
    if (!given && command == "snap") {
        // The largest picture the camera serves, as the launcher would
        // choose it without a screen to fit.
        size_t row = 0;
        // False means no profile can be chosen, and row is then not used.
        if (!glimpy::LargestServedProfile(platform::ServedProfiles(platform::ParseCameraRequest(
                                              std::getenv("GLIMPY_CAMERA"))),
                                          &row))
            return Usage(
                "snap: --profile is missing, and the camera GLIMPY_CAMERA chooses serves "
                "none; profiles: " +
                std::string(kProfiles));
        // The row's tag is looked up in kEntries like one typed by the user, so every row of
        // kProfileRows needs its match in GLIMPY_PROFILE_LIST.
        profile = glimpy::kProfileRows[row].tag;
        given = true;
        platform::SayLine("glimpy-tool", "snap: the " + profile +
                                             " profile, the largest picture the camera serves "
                                             "(--profile WxH for another)");
    }
    if (!given) return Usage(command + ": --profile is missing; profiles: " + kProfiles);
    for (const Entry& e : kEntries) {
        // The whole text must match: 640X480 or a size with a space in it is an unknown profile.
        if (profile == e.tag) {
            glimpy::ToolCommands c = e.get();
            if (command == "replay") return c.replay(rest);
            if (command == "decode") return c.decode(rest);
            if (command == "record") return c.record(rest);
            if (command == "snap") return c.snap(rest);
            if (command == "serve") return c.serve(rest);
            // Needs no test of its own, since encode is the only name left of the six let through
            // above.
            return c.encode(rest);
        }
    }
    // Reached when no tag matched; nothing has been run by then.
    return Usage(command + ": unknown profile '" + profile + "'; profiles: " + kProfiles);
}
