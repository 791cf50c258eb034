/*
 * Writes small configuration files into a temporary folder and checks how ReadSiteSettings
 * combines them with the command line. Values from the arguments win, the file fills in the rest,
 * and defaults cover what neither gives. Input that cannot be used raises SettingsError with a
 * text that says where the fault lies, by file and line or by option; a password file that does
 * not exist raises IoError. A folder without tarvik.conf is no error and leaves the site disabled.
 */
#include "data/IoError.h"
#include "net/site/SiteSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One temporary folder per object, removed with it, so cases that use their own Conf cannot see
// each other's files. Relative names inside tarvik.conf are resolved against this folder.
struct Conf {
    QTemporaryDir dir;
    // Opening with WriteOnly empties an existing file, so a second write replaces the first. The
    // file is closed on return, and its text is complete before a read follows.
    void write(const char* name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Narrows the file to its owner after writing, because a password file that others can read is
    // refused.
    void writeSecret(const char* name, const QByteArray& text) {
        write(name, text);
        QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
    }
    SiteSettings read(const SiteArguments& args = {}) { return ReadSiteSettings(dir.path(), args); }
};

} // namespace

TEST(SiteSettings, TheCommandLineWinsOverTarvikConf) {
    Conf c;
    c.write("tarvik.conf", "[mqtt]\n# the site's broker\n"
                           "url = mqtts://broker.example:8884\nsite = north\nusername = admin\n"
                           "password_file = secret\nca_file = ca.crt\ncommands = no\n"
                           "ha_discovery = yes\nha_names = no\nclient_id = north-logger\n"
                           "session_expiry = 600\n");
    // The space and the line end after the password are dropped, as the check for "s3cret" below
    // shows.
    c.writeSecret("secret", "s3cret \n");
    SiteSettings s = c.read();
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.mqtt.tls);
    EXPECT_EQ(s.mqtt.host, "broker.example");
    EXPECT_EQ(s.mqtt.port, 8884);
    EXPECT_EQ(s.site, "north");
    EXPECT_EQ(s.mqtt.username, "admin");
    EXPECT_EQ(s.mqtt.password, "s3cret");
    // A bare file name in the configuration comes back as a path in the folder of tarvik.conf.
    EXPECT_EQ(s.mqtt.caFile, c.dir.filePath("ca.crt"));
    EXPECT_FALSE(s.commands);
    EXPECT_TRUE(s.haDiscovery);
    EXPECT_FALSE(s.haNames);
    EXPECT_EQ(s.mqtt.clientId, "north-logger");
    EXPECT_EQ(s.mqtt.sessionExpirySeconds, 600);

    // The arguments are, in order, the address, the site, commands and the path of another
    // configuration file; the last is left empty here.
    s = c.read({QStringLiteral("mqtt://10.0.0.5"), QStringLiteral("south"), true, {}});
    EXPECT_FALSE(s.mqtt.tls);
    EXPECT_EQ(s.mqtt.host, "10.0.0.5");
    EXPECT_EQ(s.mqtt.port, 1883);
    EXPECT_EQ(s.site, "south");
    EXPECT_TRUE(s.commands);
    EXPECT_EQ(s.mqtt.username, "admin") << "the file still gives what the line does not";
}

TEST(SiteSettings, NoBrokerNamedMeansNoSite) {
    Conf c;
    EXPECT_FALSE(c.read().enabled);
    // A site name alone does not enable anything; it takes an address, and the name is still read.
    c.write("tarvik.conf", "[mqtt]\nsite = north\n");
    const SiteSettings s = c.read();
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.site.isEmpty());
    EXPECT_TRUE(s.mqtt.clientId.isEmpty()) << "the logger names itself after its site";
    EXPECT_EQ(s.mqtt.sessionExpirySeconds, 24 * 3600);
}

TEST(SiteSettings, WhatCannotBeUsedIsRefusedWithWhereAndWhy) {
    // `conf` becomes tarvik.conf, `args` stands for the command line, and `says` is a part of the
    // message that must appear.
    struct Case {
        QByteArray conf;
        SiteArguments args;
        const char* says;
    };
    // Line numbers count from 1 and include the section line, so "site = a/b" after [mqtt] and url
    // is reported as tarvik.conf:3. A fault in an argument is reported by its option, as in
    // "--site:". Keys are compared without regard to case, which makes "Site" a second "site". The
    // name of 65 letters is one past the limit.
    const Case cases[] = {
        {"[mqtt]\nurl = http://x\n", {}, "tarvik.conf:2: 'http://x' is not an MQTT address"},
        {"", {QStringLiteral("mqtt://admin:pw@host"), {}, false, {}}, "no password in the address"},
        {"", {QStringLiteral("mqtt://host/path"), {}, false, {}}, "is not an MQTT address"},
        {"[mqtt]\nurl = mqtt://h\nsite = a/b\n", {}, "tarvik.conf:3: the site name 'a/b'"},
        {"",
         {QStringLiteral("mqtt://h"), QStringLiteral("#"), false, {}},
         "--site: the site name '#'"},
        {"[mqtt]\nurl = mqtt://h\npasword_file = x\n",
         {},
         "tarvik.conf:3: unknown key 'pasword_file' in [mqtt] (known: ca_file, cert_file, "},
        {"[mqt]\nurl = mqtt://h\n", {}, "tarvik.conf:1: unknown section [mqt] (known: [journal], "},
        {"url = mqtt://h\n", {}, "tarvik.conf:1: 'url' comes before any [section]"},
        {"[mqtt]\nsite = a\nSite = b\n",
         {},
         "tarvik.conf:3: 'site' is given twice in [mqtt], "
         "first on line 2"},
        {"[mqtt\n", {}, "tarvik.conf:1: not a [section] line"},
        {"[mqtt]\nsite = \"north\n", {}, "tarvik.conf:2: the quote after 'site =' is not closed"},
        {"[mqtt]\nsite = \"north\" x\n", {}, "tarvik.conf:2: text after the quoted value"},
        {"[journal]\nevents = some\n", {}, "tarvik.conf:2: events takes true or false"},
        {"[line]\nturnaround_ms = 2ms\n",
         {},
         "tarvik.conf:2: turnaround_ms takes milliseconds (0 to 1000), not '2ms'"},
        {"[line]\nturnaround_ms = -1\n", {}, "tarvik.conf:2: turnaround_ms takes milliseconds"},
        {"",
         {{}, {}, false, QStringLiteral("/nowhere/tarvik.conf")},
         "/nowhere/tarvik.conf: no such file"},
        {"[mqtt]\ncommands = maybe\n",
         {},
         "tarvik.conf:2: commands takes true or false, not 'maybe'"},
        {"[mqtt]\ncert_file = c.pem\n", {}, "cert_file and key_file go together"},
        {"[mqtt]\nurl\n", {}, "tarvik.conf:2: not 'key = value'"},
        {"[mqtt]\nsession_expiry = 1d\n",
         {},
         "tarvik.conf:2: session_expiry takes seconds (0 or more), not '1d'"},
        {"[mqtt]\nclient_id =\n", {}, "tarvik.conf:2: client_id must not be empty"},
        {"[mqtt]\nline = a/b\n", {}, "tarvik.conf:2: the line name 'a/b' must be letters"},
        {"[mqtt]\nline = +\n", {}, "tarvik.conf:2: the line name '+'"},
        // A level of every topic: a huge one would keep the logger off the broker for ever.
        {"[mqtt]\nsite = " + QByteArray(65, 'n') + "\n",
         {},
         "tarvik.conf:2: the site name is longer than 64 characters"},
        {"",
         {QStringLiteral("mqtt://h"), QString(70000, 'n'), false, {}},
         "--site: the site name is longer than 64 characters"},
    };
    for (const Case& k : cases) {
        // A new folder for each case, so that no file of an earlier case is read.
        Conf c;
        c.write("tarvik.conf", k.conf);
        try {
            c.read(k.args);
            // Reached only if the settings were accepted. It does not throw, so the handler below
            // is not involved and the loop goes on to the next case.
            ADD_FAILURE() << "taken: " << k.conf.constData();
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
        }
    }
}

TEST(SiteSettings, TheLinesTurnaroundIsReadInMilliseconds) {
    Conf c;
    EXPECT_FALSE(c.read().turnaround) << "the line's default";
    c.write("tarvik.conf", "[line]\nturnaround_ms = 1.5\n");
    // Fractions of a millisecond are kept: 1.5 ms becomes 1500 microseconds.
    EXPECT_EQ(c.read().turnaround, std::chrono::microseconds(1500));
    c.write("tarvik.conf", "[line]\nturnaround_ms = 0\n");
    // Zero is a value that was given and differs from the empty optional that stands for the
    // default.
    EXPECT_EQ(c.read().turnaround, std::chrono::microseconds(0));
}

// As INI files are read elsewhere: comments on their own lines and after values, quotes that
// keep what a comment sign would cut.
TEST(SiteSettings, TarvikConfIsReadAsAnIniFile) {
    // A semicolon or hash starts a comment only after a blank: "a;b" stays whole, while "north   ;
    // the topic level" is cut to "north". Inside quotes neither sign cuts.
    const struct {
        const char* line; // in [mqtt]
        const char* site;
    } cases[] = {
        {"site = north", "north"},
        {"site = north   ; the topic level", "north"},
        {"site = north\t# the topic level", "north"},
        {"SITE=north", "north"},
        {"site = a;b", "a;b"},
        {"site = \"a;b\"   ; quoted", "a;b"},
        {"site = \"north # one\"", "north # one"},
        {"site = \"\"", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        Conf c;
        // The line under test stands between comments and blank lines, under a section name in
        // capitals. The [journal] section after it shows that reading went on correctly past that
        // line.
        c.write("tarvik.conf", QByteArray("; tarvik.conf\n\n# the site\n[MQTT]   ; broker\n") +
                                   k.line + "\n[journal]\nevents = yes ; cards too\n");
        // The value is checked on both paths: an accepted one is compared directly, and a refused
        // one must be quoted in the message just as it should have been read.
        try {
            const SiteSettings s = c.read();
            EXPECT_EQ(s.site, QString::fromUtf8(k.site));
            EXPECT_TRUE(s.journalEvents);
        } catch (const SettingsError& e) {
            // The site name check is the only refusal a value read right can meet.
            EXPECT_NE(std::string(e.what()).find("the site name '" + std::string(k.site) + "'"),
                      std::string::npos)
                << e.what();
        }
    }
    Conf c;
    // The comment after the address must not become part of it, or the port would not read as
    // 1884.
    c.write("tarvik.conf", "[mqtt]\nurl = mqtt://h:1884 ; local\n");
    c.write("other.conf", "[mqtt]\nsite = other\n");
    EXPECT_EQ(c.read().mqtt.port, 1884);
    EXPECT_FALSE(c.read().journalEvents);
    // The address in tarvik.conf is not carried over into other.conf, which names only a site, and
    // so the result is not enabled.
    const SiteSettings other = c.read({{}, {}, false, c.dir.filePath("other.conf")});
    EXPECT_FALSE(other.enabled) << "--config replaces tarvik.conf";
    EXPECT_EQ(other.site, "other");
    c.write("tarvik.conf", "\xEF\xBB\xBF[mqtt]\r\nsite = north\r\n");
    EXPECT_EQ(c.read().site, "north") << "a byte order mark and CR LF line ends";
}

TEST(SiteSettings, AMissingPasswordFileIsNamed) {
    Conf c;
    // The name is relative, and the error must still contain it so that the reader knows which
    // file is meant.
    c.write("tarvik.conf", "[mqtt]\nurl = mqtt://h\npassword_file = nowhere\n");
    try {
        c.read();
        ADD_FAILURE();
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos) << e.what();
    }
}

TEST(SiteSettings, APasswordFileOthersCouldReadOrALinkIsRefusedWithTheFix) {
    struct Case {
        const char* name;
        QFile::Permissions mode;
        bool link;
        const char* says; // nullptr: taken
    };
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    // The modes are octal: 0600 for the owner with 0040 for group read gives 0640, with 0004 for
    // others 0604, and with 0020 for group write 0620. One extra bit is enough for a refusal. In
    // the link case the target is private, so the link itself is the only reason left.
    const Case cases[] = {
        {"owner only", owner, false, nullptr},
        {"read-only owner", QFile::ReadOwner, false, nullptr},
        {"group reads", owner | QFile::ReadGroup, false, "(mode 0640); chmod 600 "},
        {"others read", owner | QFile::ReadOther, false, "(mode 0604); chmod 600 "},
        {"group writes", owner | QFile::WriteGroup, false, "(mode 0620); chmod 600 "},
        {"a link to a private file", owner, true, "is a symbolic link; name the file itself"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Conf c;
        c.write("tarvik.conf", "[mqtt]\nurl = mqtt://h\npassword_file = pw\n");
        const char* file = k.link ? "real" : "pw";
        // Written before the mode is set, since a file its owner may only read could not be opened
        // for writing afterwards.
        c.write(file, "s3cret\n");
        QFile::setPermissions(c.dir.filePath(file), k.mode);
        if (k.link)
            QFile::link(c.dir.filePath("real"), c.dir.filePath("pw"));
        try {
            const SiteSettings s = c.read();
            // Reached only when the file was accepted, so a case that expects a refusal fails
            // here.
            EXPECT_EQ(k.says, nullptr) << "taken";
            EXPECT_EQ(s.mqtt.password, "s3cret");
        } catch (const SettingsError& e) {
            // Asserted and not merely expected, because the last check passes `says` to find(),
            // which must not be given a null pointer.
            ASSERT_NE(k.says, nullptr) << e.what();
            const std::string what = e.what();
            // The message points to the password_file line and gives the path as configured: for
            // the link that is "pw", not the file "real" behind it.
            EXPECT_NE(
                what.find("tarvik.conf:3: the password file " + c.dir.filePath("pw").toStdString()),
                std::string::npos)
                << what;
            EXPECT_NE(what.find(k.says), std::string::npos) << what;
        }
    }
}
