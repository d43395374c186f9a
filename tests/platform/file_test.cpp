// The control program's files: create and replace, sharing denied to other
// openers and processes, locked and read-only files left unchanged, open
// actions; and the camera device "$CHICON$" routed to its driver with its
// open flags and mode.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/camera_device.h"
#include "platform/control_program.h"
#include "platform/file_replace.h"

namespace {

namespace fs = std::filesystem;
// Creates a missing file and empties an existing one; the action DosOpen reports back tells which
// of the two happened.
constexpr ULONG kCreateOrReplace = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG kWriteDenyAll = 0x0191;

// Gives each test a directory of its own, named by process id and test name, so runs side by side
// do not share files. path_ names a file in it that SetUp does not create: a test that wants
// existing contents writes them first.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("glimpy-file-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a directory left by an earlier run that died is
        // cleared before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "out.bin").string();
    }
    void TearDown() override {
        // ReadOnlyFileAndDirectoryRefuseEvenForRoot leaves the directory at 0555, where an
        // ordinary user cannot remove entries; the write bit has to be back before remove_all.
        chmod(dir_.c_str(), 0755);
        fs::remove_all(dir_);
    }
    // Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a
    // comparison with non-empty contents fails.
    static std::string Slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A caller that does not want the action passes none, and the local variable takes it, so
    // DosOpen has somewhere to write in either case.
    APIRET Open(HFILE* hf, ULONG* action = nullptr) {
        ULONG a = 0;
        return DosOpen(path_.c_str(), hf, action ? action : &a, 0, FILE_NORMAL, kCreateOrReplace,
                       kWriteDenyAll, nullptr);
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(FileTest, CreateThenReplace) {
    HFILE hf = 0;
    ULONG action = 0;
    ASSERT_EQ(Open(&hf, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    char data[] = "first contents";
    ULONG written = 0;
    // 14 is the length of the text without its terminating zero, which must not reach the file.
    EXPECT_EQ(DosWrite(hf, data, 14, &written), NO_ERROR);
    EXPECT_EQ(written, 14u);
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    ASSERT_EQ(Open(&hf, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    char two[] = "2nd";
    // Shorter than the first contents on purpose of the check below: had the open not cut the
    // file, it would now read "2ndst contents".
    DosWrite(hf, two, 3, &written);
    DosClose(hf);
    EXPECT_EQ(Slurp(path_), "2nd");  // replaced, never appended or grown
    // The handle was closed just above, so its number must no longer be accepted.
    EXPECT_EQ(DosClose(hf), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, SharingIsDeniedToOtherOpenersAndProcesses) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before DosOpen sees it.
    std::ofstream(path_) << "keep";
    HFILE hf = 0;
    ASSERT_EQ(Open(&hf), NO_ERROR);
    HFILE second = 0;
    EXPECT_EQ(Open(&second), ERROR_SHARING_VIOLATION);
    // With -n, flock gives up at once instead of waiting for the lock, so the command's exit
    // status tells whether the file is held.
    std::string cmd = "flock -n -x '" + path_ + "' true";
    EXPECT_NE(std::system(cmd.c_str()), 0);  // another process sees the lock
    DosClose(hf);
    // The same command now succeeds, which shows that DosClose gave up the lock, and also that the
    // failure above was not a missing flock tool or a bad path.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(FileTest, LockedByAnotherProcessIsLeftUnchanged) {
    std::ofstream(path_) << "locked contents";
    // Another process holds the file; the open fails before anything is cut.
    std::string cmd = "flock -x '" + path_ + "' sleep 1 & sleep 0.3";
    // The background flock keeps the lock for a second while the foreground sleep gives it 0.3
    // seconds to take it. The shell returns the foreground status, leaving about 0.7 seconds in
    // which the open below must run.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    HFILE hf = 0;
    EXPECT_EQ(Open(&hf), ERROR_SHARING_VIOLATION);
    // The flock lock is advisory, so a plain read still works while the other process holds it.
    EXPECT_EQ(Slurp(path_), "locked contents");
}

// For root the kernel does not enforce the write bits, so under root these refusals must come from
// DosOpen's side looking at the mode itself.
TEST_F(FileTest, ReadOnlyFileAndDirectoryRefuseEvenForRoot) {
    std::ofstream(path_) << "read only";
    chmod(path_.c_str(), 0444);
    HFILE hf = 0;
    EXPECT_EQ(Open(&hf), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Slurp(path_), "read only");
    chmod(path_.c_str(), 0644);

    std::string inDir = (dir_ / "new.bin").string();
    // The name is new here, so only the directory's missing write bit can cause the refusal, and
    // no file may appear under that name.
    chmod(dir_.c_str(), 0555);
    ULONG action = 0;
    EXPECT_EQ(DosOpen(inDir.c_str(), &hf, &action, 0, 0, kCreateOrReplace, kWriteDenyAll, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(inDir));
}

// The replacement itself refuses every name that is neither a file nor a
// link nor missing, whoever calls it, and leaves the name as it was: a
// rename would replace a FIFO, a socket or a device as it replaces a file.
TEST_F(FileTest, ReplacementRefusesEverySpecialName) {
    // Each case pairs a way to make the special name with the errno value and the description
    // BeginReplacement must give for it. The lambdas capture nothing, which lets them convert to
    // plain function pointers.
    const struct {
        const char* what;
        int (*make)(const char* path);
        int error;
        const char* kind;
    } cases[] = {
        {"a directory", [](const char* p) { return mkdir(p, 0755); }, EISDIR, "a directory"},
        {"a FIFO", [](const char* p) { return mkfifo(p, 0644); }, EPERM, "a FIFO"},
        {"a socket",
         [](const char* p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p);
             const int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
             // bind created the name in the file system, and closing the descriptor does not
             // remove it, so the socket stays for the check.
             close(fd);
             return rc;
         },
         EPERM, "a socket"},
        {"a character device",
         [](const char* p) { return mknod(p, S_IFCHR | 0644, makedev(1, 3)); }, EPERM,
         "a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir_ / "name").string();
        // Clears the name the previous case made; otherwise making the next would fail, since the
        // cases share one path.
        fs::remove_all(path);
        if (c.make(path.c_str()) != 0) {
            EXPECT_EQ(errno, EPERM) << "could not make " << c.what;  // a device, without root
            continue;
        }
        struct stat before {};
        // lstat looks at the name itself and does not follow a link.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        platform::Replacement r;
        const char* refused = nullptr;
        EXPECT_EQ(platform::BeginReplacement(path.c_str(), &r, &refused), c.error);
        EXPECT_STREQ(refused, c.kind);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // A rename over the name would put another inode there, so an equal inode and mode show
        // that the name was left alone.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // The one entry allowed is the name itself; a temporary file made before the refusal would
        // raise the count to 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
            << "a new file was left beside the name";
    }
}

TEST_F(FileTest, OpenActionsAndArguments) {
    HFILE hf = 0;
    ULONG action = 0;
    EXPECT_EQ(DosOpen(path_.c_str(), &hf, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, kWriteDenyAll,
                      nullptr),
              ERROR_OPEN_FAILED);  // missing, and not to be created
    // An existing directory cannot be replaced as a file, and is told apart from a path that does
    // not exist.
    EXPECT_EQ(DosOpen(dir_.c_str(), &hf, &action, 0, 0, kCreateOrReplace, kWriteDenyAll, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosOpen(path_.c_str(), &hf, &action, 0, 0, 0x0033, kWriteDenyAll, nullptr),
              ERROR_INVALID_PARAMETER);
    // Here the parent directory is missing, which gives a different code from a missing file in an
    // existing directory.
    std::string noDir = (dir_ / "missing" / "x").string();
    EXPECT_EQ(DosOpen(noDir.c_str(), &hf, &action, 0, 0, kCreateOrReplace, kWriteDenyAll, nullptr),
              ERROR_PATH_NOT_FOUND);
}

// Counts calls in one number, with a decimal place for each kind, so a single sum shows which
// methods ran and how often, up to nine times each. The counter belongs to the test and must
// outlive the camera. Open is left to the base class, and Close adds nothing.
class RecordingCamera : public platform::CameraDevice {
  public:
    explicit RecordingCamera(int* log) : log_(log) {}
    APIRET Control(uint8_t* packet, ULONG length) override {
        *log_ += 1;
        if (length == 9) packet[8] = 0xAB;  // answer in the data stage
        return length == 3 ? ERROR_GEN_FAILURE : NO_ERROR;
    }
    // Accepts a parameter block of 14 bytes only, so success at the caller shows that the length
    // came through.
    APIRET Start(const uint8_t*, ULONG parmLength, uint8_t*, ULONG) override {
        *log_ += 100;
        return parmLength == 14 ? NO_ERROR : ERROR_INVALID_PARAMETER;
    }
    APIRET Stop() override {
        *log_ += 1000;
        return NO_ERROR;
    }
    APIRET Release() override {
        *log_ += 10000;
        return NO_ERROR;
    }
    APIRET Close() override { return 0x77; }

  private:
    int* log_;
};

TEST(CameraDeviceRouting, ChiconReachesTheDriver) {
    int log = 0;
    // The factory holds a reference to the local log, so it has to be replaced before this test
    // returns.
    platform::SetCameraFactory([&] { return std::make_unique<RecordingCamera>(&log); });
    HFILE hf = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("$CHICON$", &hf, &action, 0, 0, 0x0001, 0x0192, nullptr), NO_ERROR);
    HFILE other = 0;
    EXPECT_EQ(DosOpen("$CHICON$", &other, &action, 0, 0, 0x0001, 0x0192, nullptr),
              ERROR_SHARING_VIOLATION);
    uint8_t packet[9] = {0xA1, 0x81, 0, 1, 1, 0, 1, 0, 0};
    ULONG written = 0;
    EXPECT_EQ(DosWrite(hf, packet, 9, &written), NO_ERROR);
    // The driver's answer lands in the caller's own buffer, even though the call is a write.
    EXPECT_EQ(packet[8], 0xAB);
    EXPECT_EQ(DosWrite(hf, packet, 3, &written), ERROR_GEN_FAILURE);
    uint8_t parm[14] = {};
    static uint8_t transfer[0xFFFE];
    ULONG pl = 0, dl = 0;
    // Function 0x40 is the one call that carries the 14 bytes Start demands, so it must be the one
    // that reaches Start.
    EXPECT_EQ(DosDevIOCtl(hf, 0xEC, 0x40, parm, 14, &pl, transfer, sizeof transfer, &dl), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(hf, 0xEC, 0x41, nullptr, 0, nullptr, nullptr, 0, nullptr), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(hf, 0xEC, 0x42, nullptr, 0, nullptr, nullptr, 0, nullptr), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(hf, 0xEC, 0x43, nullptr, 0, nullptr, nullptr, 0, nullptr),
              ERROR_INVALID_FUNCTION);
    EXPECT_EQ(DosDevIOCtl(hf, 0x80, 0x40, nullptr, 0, nullptr, nullptr, 0, nullptr),
              ERROR_INVALID_FUNCTION);
    // The sum is 11102. The failed 3-byte write counts as one of the two Control calls, while the
    // two refused IOCtls add nothing because they never reached the driver.
    EXPECT_EQ(log, 2 + 100 + 1000 + 10000);
    EXPECT_EQ(DosClose(hf), 0x77u);  // the driver's close code is DosClose's
    // A factory that yields no device makes the name look missing to the opener.
    platform::SetCameraFactory([] { return std::unique_ptr<platform::CameraDevice>(); });
    EXPECT_EQ(DosOpen("$CHICON$", &hf, &action, 0, 0, 0x0001, 0x0192, nullptr),
              ERROR_FILE_NOT_FOUND);
    platform::SetCameraFactory(nullptr);
}

// The camera's open flags and mode reach the driver and are honoured: the
// device is opened, never created; a second open while the first is held
// fails, with the sharing code when the modes exclude each other.
TEST(CameraDeviceRouting, OpenFlagsAndModeAreHonoured) {
    // Records what each open passes down. The list belongs to the test, so it can still be read
    // after the camera is closed.
    struct ModeCamera : platform::CameraDevice {
        explicit ModeCamera(std::vector<std::pair<ULONG, ULONG>>* opens) : opens_(opens) {}
        APIRET Open(ULONG flags, ULONG mode) override {
            opens_->push_back({flags, mode});
            return NO_ERROR;
        }
        APIRET Control(uint8_t*, ULONG) override { return NO_ERROR; }
        APIRET Start(const uint8_t*, ULONG, uint8_t*, ULONG) override { return NO_ERROR; }
        APIRET Stop() override { return NO_ERROR; }
        APIRET Release() override { return NO_ERROR; }
        std::vector<std::pair<ULONG, ULONG>>* opens_;
    };
    std::vector<std::pair<ULONG, ULONG>> opens;
    platform::SetCameraFactory([&] { return std::make_unique<ModeCamera>(&opens); });
    // heldMode opens the device first and keeps it open while flags and mode are tried; rc is what
    // that second open must return.
    struct Case {
        const char* what;
        ULONG heldMode;  // 0: nothing held
        ULONG flags, mode;
        APIRET rc;
    };
    // The two deny-write cases differ only in the held mode, 0x0040 against 0x0041. Denying writes
    // does not conflict with a holder that reads, so the refusal is just that the device is in
    // use; against a holder that writes it is a sharing violation.
    const Case cases[] = {
        {"the program's open", 0, 0x0001, 0x0192, NO_ERROR},
        {"held deny-read-write", 0x0192, 0x0001, 0x0192, ERROR_SHARING_VIOLATION},
        {"held deny-read-write, asked deny-none", 0x0192, 0x0001, 0x0040, ERROR_SHARING_VIOLATION},
        {"held deny-none, asked deny-write for reading", 0x0040, 0x0001, 0x0020,
         ERROR_DEVICE_IN_USE},
        {"held deny-none, asked deny-write for writing", 0x0041, 0x0001, 0x0020,
         ERROR_SHARING_VIOLATION},
        {"fail if it exists", 0, 0x0010, 0x0192, ERROR_OPEN_FAILED},
        {"replace", 0, 0x0002, 0x0192, ERROR_OPEN_FAILED},
        {"unknown access", 0, 0x0001, 0x0193, ERROR_INVALID_PARAMETER},
        {"no sharing mode", 0, 0x0001, 0x0102, ERROR_INVALID_PARAMETER},
        {"unknown open action", 0, 0x0003, 0x0192, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opens.clear();
        HFILE held = 0, hf = 0;
        ULONG action = 0;
        if (c.heldMode) {
            ASSERT_EQ(DosOpen("$CHICON$", &held, &action, 0, 0, 0x0001, c.heldMode, nullptr),
                      NO_ERROR);
        }
        EXPECT_EQ(DosOpen("$CHICON$", &hf, &action, 0, 0, c.flags, c.mode, nullptr), c.rc);
        if (c.rc == NO_ERROR) {
            EXPECT_EQ(action, FILE_EXISTED);
            // Cases that succeed hold nothing beforehand, so the single entry is the open under
            // test.
            ASSERT_EQ(opens.size(), 1u);
            EXPECT_EQ(opens[0], std::make_pair(c.flags, c.mode));  // as given, to the driver
            EXPECT_EQ(DosClose(hf), NO_ERROR);
        } else {
            EXPECT_EQ(opens.size(), c.heldMode ? 1u : 0u);  // only the held one reached it
        }
        if (c.heldMode) {
            // The held handle must go before the next case, which would otherwise be refused
            // because of this one.
            EXPECT_EQ(DosClose(held), NO_ERROR);
        }
    }
    // Closed, the device opens again.
    HFILE hf = 0;
    ULONG action = 0;
    EXPECT_EQ(DosOpen("$CHICON$", &hf, &action, 0, 0, 0x0001, 0x0192, nullptr), NO_ERROR);
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    // Drops the factory that refers to the local list before the list goes out of scope.
    platform::SetCameraFactory(nullptr);
}

}  // namespace
