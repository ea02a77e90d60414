// Where device.ini and language.ini are found: beside the executable, in the user's folder, in
// the installed data folder, with real files in a temporary folder laid out as an installation.

#include "AppPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <utility>
#include <vector>

namespace {

// A temporary prefix: <root>/bin holds the executable, <root>/share/velmora the installed data
// (the layout the install rules use), <root>/config is $XDG_CONFIG_HOME.
class ConfigLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        savedXdg = qgetenv("XDG_CONFIG_HOME");
        // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
        // whether it was set is kept apart. TearDown needs the difference to unset it again.
        hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        savedHome = qgetenv("HOME");
        // Points the user's folder into the temporary root before any lookup, so a device.ini in
        // the real one can't decide a test.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path("config")));
        ASSERT_TRUE(QDir().mkpath(BinDir()));
    }
    void TearDown() override {
        if (hadXdg)
            qputenv("XDG_CONFIG_HOME", savedXdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", savedHome);
    }

    QString Path(const QString &relative) const { return QDir(root.path()).filePath(relative); }
    QString BinDir() const { return Path(QStringLiteral(VELMORA_INSTALL_BINDIR)); }
    // Any label but "beside" and "user" ends at the installed data, so a further label needs a
    // branch of its own here.
    QString Folder(const char *where) const {
        const QString name = QString::fromLatin1(where);
        if (name == QLatin1String("beside"))
            return BinDir();
        if (name == QLatin1String("user"))
            return Path("config/Quendrel");
        return Path(QStringLiteral(VELMORA_INSTALL_DATADIR "/velmora"));
    }

    // Each copy names its folder, so the test sees which one the lookup chose.
    void Put(const char *where, const QString &fileName) {
        ASSERT_TRUE(QDir().mkpath(Folder(where)));
        QFile f(QDir(Folder(where)).filePath(fileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text is a comment line in INI syntax, such as "; user". It reaches the disk when f
        // is destroyed at the end of this method, before the caller starts a lookup.
        f.write(QByteArray("; ") + where + "\n");
    }

    static QByteArray Content(const QString &path) {
        // The fallback text can't equal anything Put writes, since that begins with a semicolon,
        // so a path without a file shows up as a failed comparison.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

    QTemporaryDir root;
    QByteArray savedXdg, savedHome;
    bool hadXdg = false;
};

TEST_F(ConfigLookupTest, besideTheExecutableWinsThenTheUsersFolderThenTheInstalledData) {
    struct Case {
        bool beside, user, installed;
        const char *chosen; // the copy read, or nullptr for "none: the path beside the executable"
    };
    // All eight combinations of the three flags; the chosen copy is the first one present, in the
    // order of the fields.
    const Case cases[] = {
        {true, true, true, "beside"},      {true, false, true, "beside"},
        {true, true, false, "beside"},     {true, false, false, "beside"},
        {false, true, true, "user"},       {false, true, false, "user"},
        {false, false, true, "installed"}, {false, false, false, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The cases share one root and their copies stay there, so each gets its own name,
        // device0.ini to device7.ini. With one name, the last case would find the copy the first
        // put beside the executable.
        const QString name = QStringLiteral("device%1.ini").arg(n++);
        if (c.beside)
            Put("beside", name);
        if (c.user)
            Put("user", name);
        if (c.installed)
            Put("installed", name);
        const QString found = FindConfigFile(name, BinDir());
        SCOPED_TRACE(("beside=" + std::to_string(c.beside) + " user=" + std::to_string(c.user) +
                      " installed=" + std::to_string(c.installed))
                         .c_str());
        if (c.chosen) {
            EXPECT_EQ(Content(found), QByteArray("; ") + c.chosen + "\n");
        } else {
            // With no copy anywhere the lookup still returns a path, the one beside the
            // executable. Both sides are cleaned so that only the place counts, not its spelling.
            EXPECT_EQ(QDir::cleanPath(found), QDir::cleanPath(QDir(BinDir()).filePath(name)));
            EXPECT_FALSE(QFile::exists(found));
        }
    }
}

TEST_F(ConfigLookupTest, eachFileIsLookedUpOnItsOwn) {
    // The two files have different sets of copies: finding device.ini in the user's folder must
    // not tie the search for language.ini to that folder.
    Put("user", QStringLiteral("device.ini"));
    Put("installed", QStringLiteral("device.ini"));
    Put("installed", QStringLiteral("language.ini"));
    EXPECT_EQ(Content(FindConfigFile(QStringLiteral("device.ini"), BinDir())), "; user\n");
    EXPECT_EQ(Content(FindConfigFile(QStringLiteral("language.ini"), BinDir())), "; installed\n");
}

TEST_F(ConfigLookupTest, withoutXdgConfigHomeTheUsersFolderIsInDotConfig) {
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(Path("home")));
    ASSERT_TRUE(QDir().mkpath(Path("home/.config/Quendrel")));
    QFile f(Path("home/.config/Quendrel/device.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("; home\n");
    // f is still in scope during the lookup, so it is closed here to get its buffered text into
    // the file before Content reads it.
    f.close();
    // A rival copy: if the .config folder below $HOME were not searched, the result would be ";
    // installed".
    Put("installed", QStringLiteral("device.ini"));
    EXPECT_EQ(Content(FindConfigFile(QStringLiteral("device.ini"), BinDir())), "; home\n");
}

// The ports' journals: the session's runtime folder, else the state folder; a relative value is
// no value, as the XDG rules have it.
TEST(JournalFolder, runtimeFolderThenStateFolderThenDotLocalState) {
    // The order matters: `saved` is filled in the same order, and the last loop pairs the two by
    // index.
    const char *names[] = {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME"};
    std::vector<std::pair<bool, QByteArray>> saved;
    for (const char *name : names)
        saved.emplace_back(qEnvironmentVariableIsSet(name), qgetenv(name));
    // A null pointer means unset, "" means set but empty. In the third row the empty runtime value
    // is passed over and the state folder's trailing slash is not doubled; in the fourth the
    // runtime value is relative and the state unset, which leaves $HOME.
    const struct {
        const char *runtime, *state, *expected;
    } cases[] = {
        {"/run/user/1000", "/home/ann/.state", "/run/user/1000/velmora"},
        {nullptr, "/home/ann/.state", "/home/ann/.state/velmora"},
        {"", "/home/ann/.state/", "/home/ann/.state/velmora"},
        {"run/user/1000", nullptr, "/home/ann/.local/state/velmora"},
        {nullptr, "state", "/home/ann/.local/state/velmora"},
    };
    qputenv("HOME", "/home/ann");
    for (const auto &c : cases) {
        // Both variables are set or unset for every row, so nothing carries over: the second row
        // holds only if the first row's runtime folder is gone.
        for (auto [name, value] :
             {std::pair{"XDG_RUNTIME_DIR", c.runtime}, std::pair{"XDG_STATE_HOME", c.state}}) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        EXPECT_EQ(JournalDirectory(), QString::fromLatin1(c.expected))
            << (c.runtime ? c.runtime : "unset") << ", " << (c.state ? c.state : "unset");
    }
    // No fixture restores the environment here. The checks above are EXPECTs, which go on after a
    // failure, so this loop is still reached.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].first)
            qputenv(names[i], saved[i].second);
        else
            qunsetenv(names[i]);
    }
}

} // namespace
