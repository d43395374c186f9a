// glimpy-tool: command-line access to the program's capture, decoder and
// encoder, for every capture profile.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/tool_commands.h"

#define GLIMPY_PROFILE_LIST X(640x360) X(640x480) X(1280x720) X(960x544) X(352x288) X(800x448) X(320x240)

#define X(tag) \
    namespace glimpy::p##tag { \
    ToolCommands GetToolCommands(); \
    }
GLIMPY_PROFILE_LIST
#undef X

namespace {

struct Entry {
    const char* tag;
    glimpy::ToolCommands (*get)();
};
#define X(tag) {#tag, glimpy::p##tag::GetToolCommands},
const Entry kEntries[] = {GLIMPY_PROFILE_LIST};
#undef X

const char kHelp[] =
    "usage: glimpy-tool COMMAND --profile WxH ARGS...\n"
    "profiles: 640x360 640x480 1280x720 960x544 352x288 800x448 320x240\n"
    "\n"
    "  replay --profile WxH CAPTURE OUTDIR\n"
    "      CAPTURE holds consecutive isochronous transfer halves of 32767 (0x7FFF)\n"
    "      bytes each, as the camera driver fills them: packet i of a half at\n"
    "      i x stride (the profile's packet stride), each a 12-byte UVC payload\n"
    "      header and its payload; N little-endian 16-bit length entries from byte\n"
    "      0x7FFF - 4 - 2N; the last 4 bytes unused. The halves run through the\n"
    "      program's own streaming loop and frame ring with a consumer that never\n"
    "      falls behind; every frame handed over is written as\n"
    "      OUTDIR/frame-0000.jpg, frame-0001.jpg, ... in order.\n"
    "  decode --profile WxH [--repeat N] IN.jpg OUT.bmp\n"
    "      Checks and decodes one camera frame with the program's decoder and\n"
    "      writes the picture as the program's bitmap file. Exit 3 when the frame\n"
    "      is rejected or its scan is damaged.\n"
    "  encode --profile WxH [--repeat N] IN.bmp OUT.jpg\n"
    "      Loads a 24-bit W x H bitmap (OS/2 1.x or Windows form) and writes the\n"
    "      JPEG file a snapshot would write.\n"
    "  record --profile WxH --seconds S OUT\n"
    "      Streams S seconds from the camera GLIMPY_CAMERA chooses (see README,\n"
    "      \"Using a real camera\") and writes the transfer halves the driver\n"
    "      filled to OUT, in the form replay reads.\n"
    "  cameras\n"
    "      Lists the attached UVC cameras: their Motion-JPEG frame sizes and\n"
    "      rates, the profiles each can serve and whether it can be opened.\n"
    "  snap --profile WxH [--skip N] [--timeout S] [--dir DIR] [--no-script] [--every S [--count N]]\n"
    "      Takes one snapshot from the camera without a window, through the\n"
    "      program's own capture path: the stream is negotiated, frames are\n"
    "      checked and decoded, and the first clean frame after the first N\n"
    "      (default 5) is saved as DIR/glimpy.bmp and DIR/glimpy.jpg (DIR\n"
    "      defaults to the current directory; both files are replaced); then\n"
    "      DIR/glimpy.cmd runs, if it is there (not with --no-script). Prints a\n"
    "      line per file written and the script's answer; a failure is one line\n"
    "      on standard error with its return code. S (default 10) bounds the\n"
    "      wait for a clean frame, in seconds, and the script's run (then halted).\n"
    "      --every S: a snapshot every S seconds while the stream runs on, until\n"
    "      --count N or a signal. Exit 1 when the camera, the stream, the files or\n"
    "      the script failed, or no clean frame came within S seconds; 128 + N\n"
    "      when ended by signal N (SIGINT, SIGTERM, SIGHUP).\n"
    "\n"
    "--repeat N runs the decoder or encoder N times and prints the time per run\n"
    "and the rate (frames/s, MP/s) on standard error; otherwise a successful\n"
    "decode or encode prints nothing. A file that is not a camera frame is named as what\n"
    "it is, beside what the decoder reads.\n"
    "\n"
    "Exit codes: 0 success, 1 snap failed, 2 usage or I/O error, 3 frame rejected\n"
    "or damaged.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    std::string profile;
    glimpy::ToolArgs rest;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--profile") && i + 1 < argc) {
            profile = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (command == "cameras") return glimpy::ToolCameras(rest);
    if (command != "replay" && command != "decode" && command != "encode" && command != "record" &&
        command != "snap") {
        std::fprintf(stderr, "glimpy-tool: unknown command '%s' (try --help)\n", command.c_str());
        return 2;
    }
    for (const Entry& e : kEntries) {
        if (profile == e.tag) {
            glimpy::ToolCommands c = e.get();
            if (command == "replay") return c.replay(rest);
            if (command == "decode") return c.decode(rest);
            if (command == "record") return c.record(rest);
            if (command == "snap") return c.snap(rest);
            return c.encode(rest);
        }
    }
    std::fprintf(stderr, "glimpy-tool: unknown profile '%s' (one of 640x360 640x480 1280x720 "
                 "960x544 352x288 800x448 320x240)\n", profile.c_str());
    return 2;
}
