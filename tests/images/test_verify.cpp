// The comparison after a write and its read-back.
#include "images/VerifyWrite.h"

#include <core/Failure.h>

#include <gtest/gtest.h>

using namespace kelvor;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Outcome(const Bytes& image, const Bytes& readBack, MemoryObject object)
{
    try {
        VerifyWrite(ByteBuffer(image), ByteBuffer(readBack), object);
        return "passed";
    } catch (const Failure& f) {
        return f.Kind() == FailureKind::Verification ? f.Message() : "not a verification: " + f.Message();
    }
}

Bytes Differ(Bytes b, std::initializer_list<std::size_t> positions)
{
    for (const auto p : positions)
        b[p - 1] ^= 0x5A;
    return b;
}

} // namespace

TEST(VerifyWrite, ReportsTheFirstDifferingPosition)
{
    const Bytes image = [] {
        Bytes b(2048);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = std::uint8_t(i * 7);
        return b;
    }();
    struct Case {
        const char* name;
        Bytes image;
        Bytes readBack;
        MemoryObject object;
        const char* outcome;
    };
    const Case cases[] = {
        { "equal", image, image, FiscalMemory, "passed" },
        { "first byte, fiscal memory", image, Differ(image, { 1 }), FiscalMemory,
            "Верификация не пройдена! (1)" },
        { "first byte, settings", image, Differ(image, { 1 }), SettingsMemory,
            "Верификация не пройдена! (1)" },
        { "first byte, clock", image, Differ(image, { 1 }), Clock, "passed" },
        { "second byte, clock", image, Differ(image, { 1, 2 }), Clock, "Верификация не пройдена! (2)" },
        { "1025th and later", image, Differ(image, { 1025, 1026, 2000 }), FiscalMemory,
            "Верификация не пройдена! (1025)" },
        { "empty image", {}, image, FiscalMemory, "passed" },
        { "longer read-back", Bytes(image.begin(), image.begin() + 33), Differ(image, { 34, 100 }),
            FiscalMemory, "passed" },
        { "shorter read-back", image, Bytes(image.begin(), image.begin() + 1000), FiscalMemory,
            "Верификация не пройдена! (1001)" },
        { "empty read-back", image, {}, SettingsMemory, "Верификация не пройдена! (1)" },
        { "empty clock read-back", Bytes { 1 }, {}, Clock, "Верификация не пройдена! (1)" },
        { "clock read-back of one byte", Bytes { 1, 2 }, Bytes { 9 }, Clock, "Верификация не пройдена! (2)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Outcome(c.image, c.readBack, c.object), c.outcome) << c.name;
}
