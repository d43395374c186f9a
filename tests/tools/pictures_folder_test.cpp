// The one rule for where snapshots are kept (the launcher's --pictures,
// glimpy-tool pictures): XDG_PICTURES_DIR of the user's folders file, else
// ~/Pictures; a file that is missing, not a regular file or names no usable
// folder leaves the default.
#include "tools/pictures_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace glimpy {
namespace {

// Runs the folder lookup against a throwaway home directory, so the user's own settings neither
// affect the result nor get changed. SetUp saves HOME and XDG_CONFIG_HOME, points the first at a
// new directory and clears the second; TearDown puts both back and deletes the directory. Between
// them the tests write a folders file, or none, and compare the returned paths and the error text.
class PicturesFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/glimpy-pictures-XXXXXX";
        // mkdtemp writes the final name into its argument, which is why the pattern is a local
        // array and not a literal.
        home_ = mkdtemp(pattern);
        savedHome_ = Saved("HOME");
        savedConfig_ = Saved("XDG_CONFIG_HOME");
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        Restore("HOME", savedHome_);
        Restore("XDG_CONFIG_HOME", savedConfig_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }
    // An unset variable is kept as a string of one NUL, which no environment value can contain, so
    // Restore can tell it from a variable set to the empty string.
    static std::string Saved(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : std::string(1, '\0');
    }
    static void Restore(const char* name, const std::string& value) {
        if (value == std::string(1, '\0'))
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    }
    std::string home_, savedHome_, savedConfig_;
};

TEST_F(PicturesFolderTest, FoldersFileOrPicturesInHome) {
    struct Case {
        const char* name;
        const char* config;  // XDG_CONFIG_HOME below HOME; null: unset
        const char* file;    // user-dirs.dirs there; null: none; "FIFO": a FIFO
        const char* folder;  // below HOME, or absolute
    };
    const Case cases[] = {
        {"no folders file", nullptr, nullptr, "/Pictures"},
        {"the file's entry", nullptr, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/Bilder"},
        {"among the others, commented", nullptr,
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_PICTURES_DIR=\"$HOME/Images perso\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "/Images perso"},
        {"an absolute folder", nullptr, "XDG_PICTURES_DIR=\"/srv/pictures\"\n", "/srv/pictures"},
        {"home itself", nullptr, "XDG_PICTURES_DIR=\"$HOME\"\n", ""},
        {"the last entry counts", nullptr,
         "XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", "/b"},
        {"quotes and backslashes", nullptr, "XDG_PICTURES_DIR=\"$HOME/say \\\"hi\\\" \\\\ o\"\n",
         "/say \"hi\" \\ o"},
        {"a relative folder is no entry", nullptr, "XDG_PICTURES_DIR=\"Bilder\"\n", "/Pictures"},
        {"an unquoted value is no entry", nullptr, "XDG_PICTURES_DIR=$HOME/Bilder\n", "/Pictures"},
        {"an unclosed quote is no entry", nullptr, "XDG_PICTURES_DIR=\"$HOME/Bilder\n",
         "/Pictures"},
        {"no picture entry", nullptr, "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/Pictures"},
        {"the file in XDG_CONFIG_HOME", "/cfg", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n", "/Fotos"},
        {"a FIFO is not read", nullptr, "FIFO", "/Pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both possible config folders go before each case, since a file left by an earlier one
        // would be read by a case that expects none, or make mkfifo fail.
        std::system(("rm -rf '" + home_ + "/.config' '" + home_ + "/cfg'").c_str());
        const std::string dir = home_ + (c.config ? c.config : "/.config");
        if (c.config)
            setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        mkdir(dir.c_str(), 0755);
        const std::string file = dir + "/user-dirs.dirs";
        // Nothing ever writes to the FIFO, so a lookup that opened it for plain reading would
        // block and hang the test.
        if (c.file && std::string(c.file) == "FIFO")
            ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
        else if (c.file)
            std::ofstream(file) << c.file;
        std::string error;
        // The paths below HOME start with a slash too, so the /srv prefix alone marks an absolute
        // folder; one elsewhere would need this test widened.
        const std::string want = c.folder[0] == '/' && std::string(c.folder).rfind("/srv", 0) == 0
                                     ? c.folder
                                     : home_ + c.folder;
        EXPECT_EQ(UserPicturesFolder(&error), want);
        EXPECT_EQ(KeptSnapshotsFolder(&error), want + "/GLIMPY");
        // Falling back to the default is not an error, so the text stays empty even for unusable
        // entries.
        EXPECT_EQ(error, "");
    }
}

TEST_F(PicturesFolderTest, NoHomeNoFolder) {
    // TearDown sets HOME again from the saved value, so later tests are not affected.
    unsetenv("HOME");
    std::string error;
    EXPECT_EQ(KeptSnapshotsFolder(&error), "");
    EXPECT_EQ(error, "no pictures folder (HOME is not set)");
}

}  // namespace
}  // namespace glimpy
