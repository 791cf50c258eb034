/*
 * Checks that a system file is the plain memory image of one TSystemRec, by writing records into a
 * work folder and looking at single bytes at fixed offsets. Creation first resets a record to a
 * new controller's state, loading copies the stored bytes back apart from one forced mark, and
 * saving picks the file by the record's serial. A change to the layout that moves a field breaks
 * the offsets used here.
 */
#include "data/IoError.h"
#include "data/SystemFile.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {

class SystemFileTest : public WorkFolderTest {
protected:
    QByteArray bytesOf(const QString& name) {
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

// Goes through an unsigned type because char can be signed, where 0xAB would come out negative.
std::uint8_t At(const QByteArray& b, int offset) {
    return static_cast<std::uint8_t>(b[offset]);
}

// The byte at the offset is the length and the characters follow it, so a text of up to 30
// characters takes 31 bytes; that is why the byte after the name at 0 is at 31.
std::string ShortAt(const QByteArray& b, int offset) {
    return std::string(b.constData() + offset + 1, At(b, offset));
}

TEST_F(SystemFileTest, FileNameIsFourUppercaseHexDigits) {
    EXPECT_EQ(SystemFileName(QStringLiteral("."), 0x00AB),
              QDir::toNativeSeparators(QStringLiteral("Systems/00AB.sdf")));
    EXPECT_TRUE(SystemFileName(dir.path(), 0xBEEF).endsWith(QStringLiteral("BEEF.sdf")));
}

TEST_F(SystemFileTest, CreationWritesTheNewControllerByteForByte) {
    rec->Online = 1;
    rec->Serial = 0x00AB;
    rec->Users[7].Card = 0x0C303901; // kept from the record before
    rec->BufIn = 40;                 // the read indexes of the record before are not
    rec->BufOut = 33;
    const QString name = SystemFileName(dir.path(), 0x00AB);
    CreateSystemFile(*rec, name);

    const QByteArray b = bytesOf(name);
    ASSERT_EQ(b.size(), 67928);
    EXPECT_EQ(ShortAt(b, 0), "Controller #00AB");
    EXPECT_EQ(At(b, 31), 1);       // Online
    EXPECT_EQ(At(b, 32), 0);       // Retries
    EXPECT_EQ(At(b, 67636), 0xAB); // Serial, little-endian
    EXPECT_EQ(At(b, 67637), 0x00);
    EXPECT_EQ(ShortAt(b, 67740), "Controller #00AB"); // CreatedName
    EXPECT_EQ(ShortAt(b, 67771), "Description here...");
    EXPECT_EQ(ShortAt(b, 67802), "00AB"); // SerialText
    EXPECT_EQ(ShortAt(b, 67833), "User defined 1");
    EXPECT_EQ(ShortAt(b, 67895), "User defined 3");
    // The 512 user entries of 132 bytes start at 36 and end at 36 + 67584 = 67620, where the marks
    // checked here begin.
    EXPECT_EQ(At(b, 67622), 1); // ReadConfPending
    EXPECT_EQ(At(b, 67624), 1); // SetClockPending
    EXPECT_EQ(At(b, 67620) | At(b, 67621) | At(b, 67623), 0);
    EXPECT_EQ(b.mid(67626, 4), QByteArray(4, '\0')); // BufIn, BufOut
    EXPECT_EQ(ShortAt(b, 36 + 4), "Master user");
    EXPECT_EQ(ShortAt(b, 36 + 132 + 4), "User nr.1");
    EXPECT_EQ(ShortAt(b, 36 + 132 * 511 + 4), "User nr.511");
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(At(b, 36 + 132 * i + 128), 0) << i; // SendPending
        ASSERT_EQ(At(b, 36 + 132 * i + 129), 1) << i; // ReadPending
    }
    // The card value is kept, flags byte first in the file.
    EXPECT_EQ(b.mid(36 + 132 * 7, 4), QByteArray("\x01\x39\x30\x0C", 4));
    // The record in memory must have been reset along with the file, or its old BufIn and BufOut
    // would differ here.
    EXPECT_EQ(std::memcmp(b.constData(), rec, sizeof *rec), 0);
}

TEST_F(SystemFileTest, LoadTakesEveryStoredByteAndForcesTheClock) {
    rec->Online = 1;
    rec->Retries = 3;
    rec->Serial = 0x1234;
    rec->SetClockPending = 0;
    rec->Users[9].SendPending = 1;
    rec->BufOut = 3000;
    const QString name = SystemFileName(dir.path(), 0x1234);
    WriteSystemFile(*rec, name);

    TSystemRec loaded{};
    LoadSystemFile(loaded, name);
    EXPECT_EQ(loaded.SetClockPending, 1);
    // Loading forces this to 1 although 0 was stored; putting it back lets one memcmp cover all
    // the other bytes.
    loaded.SetClockPending = 0;
    EXPECT_EQ(std::memcmp(&loaded, rec, sizeof loaded), 0);
}

TEST_F(SystemFileTest, ShortFileFailsAndLongFileLoadsItsFirstRecord) {
    const QString name = SystemFileName(dir.path(), 0x0001);
    rec->Serial = 0x0001;
    rec->Name.set("first");
    QByteArray bytes(reinterpret_cast<const char*>(rec), sizeof *rec);

    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte less than the 67928 of a full record.
    f.write(bytes.left(67927));
    f.close();
    TSystemRec loaded{};
    loaded.Name.set("untouched");
    try {
        LoadSystemFile(loaded, name);
        FAIL() << "a short file must not load";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("Read beyond end of file"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("0001.sdf"), std::string::npos);
    }
    // A failed load must not leave a half-filled record, so the name set before is still there.
    EXPECT_EQ(loaded.Name.str(), "untouched");

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The 72 bytes past the first record are ignored, so a longer file is no error.
    f.write(bytes + QByteArray(72, 'x'));
    f.close();
    LoadSystemFile(loaded, name);
    EXPECT_EQ(loaded.Name.str(), "first");
}

TEST_F(SystemFileTest, MissingFolderOrFileIsAnIoErrorNamingTheFile) {
    const QString noFolder = QDir(dir.path()).filePath(QStringLiteral("Nope/0001.sdf"));
    EXPECT_THROW(WriteSystemFile(*rec, noFolder), IoError);
    EXPECT_FALSE(QFile::exists(noFolder));
    try {
        LoadSystemFile(*rec, noFolder);
        FAIL();
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("0001.sdf"), std::string::npos);
    }
}

TEST_F(SystemFileTest, SaveWritesOnlyWhenOnlineUnderItsOwnSerial) {
    rec->Serial = 0x00AB;
    rec->Online = 0;
    SaveSystemFile(*rec, dir.path());
    EXPECT_FALSE(QFile::exists(SystemFileName(dir.path(), 0x00AB)));

    rec->Online = 1;
    rec->DUT = 5;
    SaveSystemFile(*rec, dir.path());
    // Offset 67630 holds DUT. It stays 5 after the later save with Online at 0, because that one
    // writes nothing.
    EXPECT_EQ(At(bytesOf(SystemFileName(dir.path(), 0x00AB)), 67630), 5);

    rec->Online = 0;
    rec->DUT = 9;
    SaveSystemFile(*rec, dir.path());
    EXPECT_EQ(At(bytesOf(SystemFileName(dir.path(), 0x00AB)), 67630), 5);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Systems"))).entryList(QDir::Files).size(), 1);
}

TEST(ShortStringTest, CutsLongTextsAndZeroesTheRest) {
    ShortString<30> s;
    std::memset(&s, 'z', sizeof s);
    s.set(std::string(40, 'a'));
    EXPECT_EQ(s.len, 30);
    EXPECT_EQ(s.str(), std::string(30, 'a'));
    s.set("ab");
    EXPECT_EQ(s.str(), "ab");
    // This byte was 'a' from the longer text before; set() clears the rest of the field, so no
    // leftover of an old text stays in the record's bytes.
    EXPECT_EQ(s.chars[2], '\0');
    s.len = 200; // a corrupt length never reads past the field
    EXPECT_EQ(s.str().size(), 30u);
}

} // namespace
