// The base page job's backup file: its layout, the refusals (another unit's file, a damaged
// one, a serial that cannot name a file), the private folder and mode, and the list of
// unfinished jobs. No device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QFile>

#include "service/params/param_page_backup.h"
#include "temp_files.h"

using namespace cloudwend::params;

namespace {

// Builds backups from a fixed byte pattern and takes them through encoding, decoding and storage
// in a folder. The two pages of a backup use different patterns, so swapping them would show. The
// layout is checked first, then the refusals on altered copies of one good encoding, then the life
// of the files: write, list, read, damage, remove. Only the last test writes backup files, and its
// steps build on each other.
PageBackup sample(const char* serial)
{
    PageBackup b;
    b.serial = QString::fromLatin1(serial);
    b.before.resize(1024);
    b.target.resize(1024);
    for (size_t i = 0; i < 1024; ++i) {
        b.before[i] = static_cast<uint8_t>(i * 3);
        b.target[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    return b;
}

}  // namespace

TEST(PageBackup, LayoutIsFixed)
{
    const PageBackup b = sample("2024061200000042");
    const QByteArray bytes = encodePageBackup(b);
    ASSERT_EQ(static_cast<size_t>(bytes.size()), kPageBackupBytes);
    EXPECT_EQ(bytes.left(8), QByteArray("CWBPAGE1"));
    EXPECT_EQ(bytes.mid(8, 16), QByteArray("2024061200000042"));
    // The header is 8 bytes of magic and 16 of serial, so the first page starts at 24 and the
    // second at 24 + 1024 = 1048. Their bytes at index 1 are 1 * 3 = 3 and 1 * 5 + 1 = 6.
    EXPECT_EQ(static_cast<uint8_t>(bytes[24 + 1]), 3);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1048 + 1]), 6);
    PageBackup back;
    QString error;
    ASSERT_TRUE(decodePageBackup(bytes, b.serial, &back, &error)) << error.toStdString();
    EXPECT_EQ(back.before, b.before);
    EXPECT_EQ(back.target, b.target);
}

TEST(PageBackup, OnlyAnIntactBackupOfThatUnitIsRead)
{
    const QByteArray good = encodePageBackup(sample("2024061200000042"));
    QByteArray flipped = good;
    // Byte 500 lies inside the first page, at index 476. Magic, serial and length stay right, so
    // only the checksum can tell.
    flipped[500] = static_cast<char>(flipped[500] ^ 0x01);
    QByteArray magic = good;
    magic[0] = 'X';
    const struct {
        const char* name;
        QByteArray bytes;
        const char* serial;
        const char* says;
    } cases[] = {
        {"another unit's", good, "2024061200000043", "belongs to the unit 2024061200000042"},
        {"a flipped bit", flipped, "2024061200000042", "checksum"},
        {"cut short", good.left(2000), "2024061200000042", "2000 bytes"},
        {"not a backup", magic, "2024061200000042", "not a base page backup"},
    };
    for (const auto& c : cases) {
        PageBackup out;
        QString error;
        EXPECT_FALSE(decodePageBackup(c.bytes, QString::fromLatin1(c.serial), &out, &error)) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.name << ": " << error.toStdString();
    }
    // Empty, too short, 17 digits, and a letter O in place of a zero. The last has exactly 16
    // characters, so a check of the length alone would let it climb out of the folder.
    for (const char* serial : {"", "123", "20240612000000421", "2024061200000O42", "../../../etc/pas"})
        EXPECT_TRUE(pageBackupPath(QStringLiteral("/tmp"), QString::fromLatin1(serial)).isEmpty()) << serial;
}

TEST(PageBackup, FilesArePrivateAndListedPerUnit)
{
    // The subfolder is not made here, so the first write has to create it, with the mode checked
    // below.
    const QString dir = QString::fromStdString(testing_support::tempDir("cloudwend-page-backup")) + "/upgrade";
    QString error;
    EXPECT_TRUE(pendingPageBackups(dir).isEmpty());
    PageBackup none;
    // A missing file returns false with an empty error, a damaged one false with a message.
    // Callers need both to tell "nothing pending" from "cannot be read".
    EXPECT_FALSE(readPageBackup(dir, QStringLiteral("2024061200000042"), &none, &error));
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(writePageBackup(dir, sample("2024061200000042"), &error)) << error.toStdString();
    ASSERT_TRUE(writePageBackup(dir, sample("2024061200000043"), &error)) << error.toStdString();
    EXPECT_FALSE(writePageBackup(dir, sample("12345"), &error));
    struct stat st {};
    ASSERT_EQ(::stat(dir.toLocal8Bit().constData(), &st), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const QString path = pageBackupPath(dir, QStringLiteral("2024061200000042"));
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QStringList pending = pendingPageBackups(dir);
    // Sorted because the test does not depend on the order of the listing.
    pending.sort();
    EXPECT_EQ(pending, (QStringList{"2024061200000042", "2024061200000043"}));
    PageBackup back;
    ASSERT_TRUE(readPageBackup(dir, QStringLiteral("2024061200000043"), &back, &error)) << error.toStdString();
    EXPECT_EQ(back.target, sample("2024061200000043").target);
    // A damaged file is reported, not taken for "none".
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("junk");
    f.close();
    EXPECT_FALSE(readPageBackup(dir, QStringLiteral("2024061200000042"), &back, &error));
    EXPECT_FALSE(error.isEmpty());
    // Removal works on the damaged file too, since it goes by the serial and does not need the
    // content. The other unit's backup stays listed.
    ASSERT_TRUE(removePageBackup(dir, QStringLiteral("2024061200000042"), &error));
    EXPECT_EQ(pendingPageBackups(dir), QStringList{"2024061200000043"});
}
