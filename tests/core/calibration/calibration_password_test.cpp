// The unlock password: only a salted hash is kept, the comparison ignores letter case.
#include <gtest/gtest.h>

#include "calibration_password.h"

using namespace cloudwend;

TEST(CalibrationPassword, SaltedHashIgnoringCase)
{
    const QString record = makePasswordRecord("Bench-Key7");
    EXPECT_FALSE(record.contains("Bench", Qt::CaseInsensitive));
    EXPECT_NE(record, makePasswordRecord("Bench-Key7"));  // fresh salt each time
    const struct {
        const char* typed;
        bool ok;
    } cases[] = {{"Bench-Key7", true}, {"bench-key7", true}, {"BENCH-KEY7", true}, {"Bench-Key", false},
                 {"", false}, {"Bench-Key7 ", false}};
    for (const auto& c : cases) EXPECT_EQ(verifyPasswordRecord(c.typed, record), c.ok) << c.typed;
    for (const char* bad : {"", "pbkdf2-sha256:1000:", "md5:1:AAAA:BBBB", "pbkdf2-sha256:x:AAAA:BBBB"})
        EXPECT_FALSE(verifyPasswordRecord("Bench-Key7", bad)) << bad;
}
