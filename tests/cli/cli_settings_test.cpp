// cloudwend-cli settings set-password, run as a user runs it, with its own settings home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QSettings>
#include <cstdlib>
#include <string>

#include "shell/settings_password.h"
#include "startup/startup_settings.h"
#include "temp_files.h"

namespace {

// Checks that set-password reads a password from standard input, keeps only a hash of it and
// leaves the store alone when the request is refused. SetUp must point the environment at a
// temporary home before anything opens the settings, because the child process and the in-process
// checks have to share one store. run feeds the input and collects the result, and the tests then
// look at the store file itself and at the verification functions.
struct CliResult {
    int code = -1;
    std::string out, err;
};

class CliSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testing_support::tempDir("cloudwend-cli-settings");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }
    // The child inherits HOME and XDG_CONFIG_HOME.
    CliResult run(const std::string& args, const std::string& input)
    {
        // Input goes through a file, written in binary with its exact length, so line ends such as
        // \r\n reach the program unchanged and an empty string is an immediate end of input.
        const std::string in = home + "/stdin", out = home + "/stdout", err = home + "/stderr";
        FILE* f = std::fopen(in.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
        const int status =
            std::system((std::string(CLOUDWEND_CLI) + " " + args + " <" + in + " >" + out + " 2>" + err).c_str());
        CliResult r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = testing_support::slurp(out);
        r.err = testing_support::slurp(err);
        return r;
    }
    // Asks QSettings for the path, so the test need not know the platform's folder layout or file
    // name.
    std::string storeFile()
    {
        QSettings s(QString::fromLatin1(cloudwend::kSettingsOrganisation),
                    QString::fromLatin1(cloudwend::kSettingsApplication));
        return s.fileName().toStdString();
    }
    std::string home;
};

}  // namespace

TEST_F(CliSettings, SetPasswordStoresOnlyASaltedHash)
{
    const CliResult r = run("settings set-password", "Quartz-Meadow-5\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string file = testing_support::slurp(storeFile());
    EXPECT_NE(file.find("pbkdf2-sha256"), std::string::npos) << file;
    // Verification ignores case, so a lower or upper case form could have been stored just as well
    // as the typed one. All three must be absent.
    for (const char* form : {"Quartz-Meadow-5", "quartz-meadow-5", "QUARTZ-MEADOW-5"})
        EXPECT_EQ(file.find(form), std::string::npos) << form;
    EXPECT_EQ(r.out.find("Quartz"), std::string::npos);
    EXPECT_EQ(r.err.find("Quartz"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(storeFile().c_str(), &st), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(cloudwend::verifySettingsPassword(QStringLiteral("quartz-MEADOW-5")));
    EXPECT_FALSE(cloudwend::verifySettingsPassword(QStringLiteral("Quartz-Meadow-6")));

    // A second run replaces it; a line end of either kind is not part of the password.
    ASSERT_EQ(run("settings set-password", "Amber-Loom-1\r\n").code, 0);
    // The \r\n was stripped, otherwise this exact text would not verify. The old password must
    // fail from now on.
    EXPECT_TRUE(cloudwend::verifySettingsPassword(QStringLiteral("Amber-Loom-1")));
    EXPECT_FALSE(cloudwend::verifySettingsPassword(QStringLiteral("Quartz-Meadow-5")));
}

TEST_F(CliSettings, UsageErrorsChangeNothing)
{
    struct Case {
        const char* args;
        const char* input;
        const char* says;
    };
    // A bare line end counts as no password at all, while spaces and tabs before it count as a
    // password made of blanks and get a different message.
    const Case cases[] = {
        {"settings set-password", "", "no password"},
        {"settings set-password", "\n", "no password"},
        {"settings set-password", " \n", "not a space"},
        {"settings set-password", "   \t \r\n", "not a space"},
        {"settings set-password extra", "x\n", "takes no arguments"},
        {"settings frobnicate", "x\n", "unknown settings action"},
        {"settings", "", "Usage"},
    };
    for (const Case& c : cases) {
        const CliResult r = run(c.args, c.input);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    // One check after the loop is enough: had any refused request stored something, a password
    // would exist now.
    EXPECT_FALSE(cloudwend::hasSettingsPassword());
    EXPECT_EQ(run("settings --help", "").code, 0);
}
