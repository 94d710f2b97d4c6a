// The driver object's channels: what init finds, the channel tables of one interface and of two, and
// the names the host is given.

#include "DriverTestSupport.h"

#include "asio/ChannelNames.h"
#include "formats/Text.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace asiodrv;
using asiotest::typicalCaps;

namespace
{

// The fixture adds nothing to asiotest::DriverTest, so each test here gets that base's setup and
// teardown unchanged.
class DriverChannels : public asiotest::DriverTest
{
};

} // namespace

// Init fails while no interface of the driver's vendor is plugged, whether nothing is plugged or
// only an interface with another vendor id. After a matching interface arrives, init succeeds and
// a second init also succeeds.
TEST_F(DriverChannels, InitFindsNoHardwareWithoutAnInterfaceOfTheVendorAndMayBeRepeated)
{
    IASIO* driver = loadDriver();
    ASSERT_NE(driver, nullptr);
    char message[124];
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "No Strellis hardware found");

    // vendor() swaps the record's vendor id for one the driver does not claim, so this unit must
    // be ignored by init.
    plug("foreign", typicalCaps().vendor(0x1234));
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "No Strellis hardware found");

    plug("u1", typicalCaps());
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    // The open-failure text is still what getErrorMessage returns after the successful inits; the
    // test pins that behaviour.
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "ASIO driver open failure");
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    // 16 inputs and 12 outputs are typicalCaps' counts alone, so these numbers prove the foreign
    // unit added no channels.
    EXPECT_EQ(inputs, 16) << "the foreign interface contributes nothing";
    EXPECT_EQ(outputs, 12);
    EXPECT_EQ(channelName(driver, true, 0), "Analog in 1") << "nor does it put unit names in front";
}

// With a single interface the unit name "Studio" is not put in front of channel names. Each name
// is its group's name plus a number that counts from 1 within the group. Inputs 0-7 are Analog and
// 8-15 ADAT A; outputs 0-7 are Analog, 8-9 S/PDIF and 10-11 Headphones.
TEST_F(DriverChannels, OneInterfaceShowsItsChannelsByGroupName)
{
    plug("u1", typicalCaps(), "Studio");
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    char name[32];
    driver->getDriverName(name);
    EXPECT_STREQ(name, "ASIO Varnel 1394");
    EXPECT_EQ(driver->getDriverVersion(), 1);

    EXPECT_EQ(channelName(driver, true, 0), "Analog in 1");
    EXPECT_EQ(channelName(driver, true, 7), "Analog in 8");
    EXPECT_EQ(channelName(driver, true, 8), "ADAT A in 1");
    EXPECT_EQ(channelName(driver, true, 15), "ADAT A in 8");
    EXPECT_EQ(channelName(driver, false, 0), "Analog out 1");
    EXPECT_EQ(channelName(driver, false, 8), "S/PDIF out 1");
    EXPECT_EQ(channelName(driver, false, 11), "Headphones out 2");
    // Index 16 is one past the last input and -1 is below the first output; both come back as
    // "<invalid>" rather than as a name.
    EXPECT_EQ(channelName(driver, true, 16), "<invalid>");
    EXPECT_EQ(channelName(driver, false, -1), "<invalid>");

    // Before buffers exist, input 3 reports itself inactive, in group 0, with 32-bit little-endian
    // integer samples.
    ASIOChannelInfo info{};
    info.channel = 3;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse);
    EXPECT_EQ(info.channelGroup, 0);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
}

// u2 has 4 outputs in one Analog group and 2 inputs in one S/PDIF group. Totals add up: 16+2=18
// inputs and 12+4=16 outputs. Outputs 0-3 and inputs 0-1 belong to u2, so u1's channels start at
// output 4 and input 2.
TEST_F(DriverChannels, TwoInterfacesAddUpNewestFirstWithTheirNamesInFront)
{
    plug("u1", typicalCaps(), "First");
    plug("u2", typicalCaps().channels(4, 2).outputGroups({{0, 4}}).inputGroups({{1, 2}}), "Second");
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 18);
    EXPECT_EQ(outputs, 16);
    // The interface plugged last is listed first; the other one's channels follow its own.
    EXPECT_EQ(channelName(driver, false, 0), "Second Analog out 1");
    EXPECT_EQ(channelName(driver, false, 4), "First Analog out 1");
    EXPECT_EQ(channelName(driver, true, 1), "Second S/PDIF in 2");
    EXPECT_EQ(channelName(driver, true, 2), "First Analog in 1");
}

TEST_F(DriverChannels, OutputRoutingNamesOutputsByPlaybackNumberAndUnmappedChannelsByNumber)
{
    // Flag bit 7: output routing. Ten playback channels and six inputs, with fewer mapped channels.
    plug("u1", typicalCaps().word(0, 0x80).channels(10, 6).inputGroups({{0, 4}}));
    // Outputs 0-9 become "Playback n". Inputs 0-3 fall in the one Analog group. Inputs 4-5 lie in
    // no group and take "Input" plus their 1-based channel number, so channel 4 gives "Input 5".
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(channelName(driver, false, 0), "Playback 1");
    EXPECT_EQ(channelName(driver, false, 9), "Playback 10");
    EXPECT_EQ(channelName(driver, true, 3), "Analog in 4");
    EXPECT_EQ(channelName(driver, true, 4), "Input 5");
}

// The record asks for 100 outputs and 70 inputs, but each direction is clamped to 64. Output 63
// lies beyond typicalCaps' groups, so it is named by its number, "Output 64".
TEST_F(DriverChannels, AnInterfaceContributesAtMostSixtyFourChannelsEachWay)
{
    plug("u1", typicalCaps().channels(100, 70));
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 64);
    EXPECT_EQ(outputs, 64);
    EXPECT_EQ(channelName(driver, false, 63), "Output 64");
}

// The outputs run Analog 0-1, S/PDIF 2-3, ADAT 4-11 and ADAT 12-19. The ADAT groups take letters A
// and B in order, counted per direction. The inputs run I2S 0-1, ADAT A 2-3 (the first ADAT group
// among the inputs) and a type-7 group 4-7 whose group name is "Input".
TEST_F(DriverChannels, AdatGroupsAreLetteredFromTheFirstAdatGroupOfTheirDirection)
{
    plug("u1", typicalCaps()
                   .channels(20, 8)
                   .outputGroups({{0, 2}, {1, 2}, {2, 8}, {2, 8}})
                   .inputGroups({{6, 2}, {2, 2}, {7, 4}}));
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(channelName(driver, false, 4), "ADAT A out 1");
    EXPECT_EQ(channelName(driver, false, 12), "ADAT B out 1");
    EXPECT_EQ(channelName(driver, false, 19), "ADAT B out 8");
    EXPECT_EQ(channelName(driver, true, 0), "I2S in 1");
    EXPECT_EQ(channelName(driver, true, 2), "ADAT A in 1");
    EXPECT_EQ(channelName(driver, true, 4), "Input in 1");
}

// A 40-byte unit name must be shortened to fit the host's 32-byte name field. The guard bytes
// right after the ASIOChannelInfo, filled with 0x7E, would change if the driver wrote past the
// structure.
TEST_F(DriverChannels, ChannelNamesAndMessagesStayWithinTheSizesHostsGive)
{
    const std::string longName(40, 'N');
    plug("u1", typicalCaps(), longName);
    plug("u2", typicalCaps(), "Other");
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    struct
    {
        ASIOChannelInfo info;
        char guard[32];
    } record;
    std::memset(&record, 0x7E, sizeof record);
    record.info.channel = 12; // the first channel of u1, listed second
    record.info.isInput = ASIOFalse;
    ASSERT_EQ(driver->getChannelInfo(&record.info), ASE_OK);
    const std::string name = record.info.name;
    // The expected name uses all 31 bytes: the first six name bytes and "~", then five more bytes,
    // then the same six bytes and " Analog out 1" (6+13=19 bytes).
    EXPECT_EQ(name.size(), 31u);
    EXPECT_EQ(name.substr(0, 7), longName.substr(0, 6) + "~") << name;
    EXPECT_EQ(name.substr(name.size() - 19), longName.substr(0, 6) + " Analog out 1") << name;
    for (char c : record.guard)
        ASSERT_EQ(c, 0x7E);
}

// Six units have names containing malformed UTF-8 bytes, or names too long to fit. With 16 inputs
// and 12 outputs each, that gives 96 inputs and 72 outputs. Every name must survive a UTF-8 round
// trip unchanged, and no two names may be equal.
TEST_F(DriverChannels, UnitNamesOfAnyBytesGiveValidNamesAndAUnitsChannelsStayApart)
{
    const auto studio = [](int umlauts) // "Studiox " and that many "ä"
    {
        std::string name = "Studiox ";
        for (int i = 0; i < umlauts; ++i)
            name += "\xC3\xA4";
        return name;
    };
    // Each malformed sequence is replaced, as the expected names show: "\xC0\x80" gives two
    // U+FFFD, "\xED\xA0\x80" gives three, and the truncated "\xE2\x82" gives one.
    const std::string names[] = {"\xC0\x80",     "a\xC0\xAF",    "\xFF-\xFE",
                                 "\xED\xA0\x80", "Cut \xE2\x82", studio(12)};
    for (size_t i = 0; i < std::size(names); ++i)
        plug(std::string("u") + std::to_string(i), typicalCaps(), names[i]);
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    std::set<std::string> seen;
    for (const bool isInput : {true, false})
        for (int32_t c = 0; c < (isInput ? inputs : outputs); ++c)
        {
            const std::string name = channelName(driver, isInput, c);
            EXPECT_EQ(formats::textFromBytes(name.data(), name.size()), name) << "valid UTF-8: " << name;
            EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
        }
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    const std::string expected[] = {bad + bad + " Analog in 1", "a" + bad + bad + " Analog in 1",
                                    bad + "-" + bad + " ADAT A in 8", bad + bad + bad + " S/PDIF out 2",
                                    "Cut " + bad + " Headphones out 1"};
    for (const std::string& name : expected)
        EXPECT_EQ(seen.count(name), 1u) << name;
    // Too long for 31 bytes: the unit's name gives way in its middle, between characters.
    const auto shortened = [&seen](const std::string& head, const std::string& tail)
    {
        return std::count_if(seen.begin(), seen.end(),
                             [&](const std::string& name)
                             {
                                 return name.size() > head.size() + tail.size() &&
                                        name.compare(0, head.size(), head) == 0 &&
                                        name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
                             });
    };
    // studio(12) is 8+24=32 bytes, longer than the room there is. The kept ends hold whole
    // two-byte characters only. "Headphones out 2" is 3 bytes longer than "Analog in 1", so the
    // head shrinks to "Stud~" and one "ä" less is kept.
    EXPECT_EQ(shortened("Studiox~", "~\xC3\xA4\xC3\xA4\xC3\xA4 Analog in 1"), 1);
    EXPECT_EQ(shortened("Stud~", "~\xC3\xA4\xC3\xA4 Headphones out 2"), 1);
}

// ChannelMaps are built straight from typicalCaps' record bytes, without the driver. The free
// channelName is then called with a unit name and a flag to prefix it, or with null and false for
// the bare channel name.
TEST(ChannelNames, UnitsWithDifferentNamesNeverShareAChannelName)
{
    HwInfoCaps caps{};
    const testsupport::CapsBytes record = typicalCaps();
    std::memcpy(&caps, record.bytes.data(), HwInfoCaps::kRegistryBytes);
    caps.buildChannelMaps();
    ChannelMaps maps;
    maps.build(caps);
    const auto name = [&maps](const std::string& unit, bool isInput, int channel)
    {
        char text[32];
        channelName(maps, unit.c_str(), true, isInput, channel, text, sizeof text);
        return std::string(text);
    };
    const auto part = [&maps](bool isInput, int channel)
    {
        char text[32];
        channelName(maps, nullptr, false, isInput, channel, text, sizeof text);
        return std::string(text);
    };

    // The usual pair of units, alike but for their number: the number stays, and so does their beginning.
    EXPECT_EQ(name("Doranth St8 Studio 1", true, 0), "Doranth~Z3MF~udio 1 Analog in 1");
    // Units differing only in their last digit keep that digit and also get different codes
    // between the "~" marks.
    EXPECT_EQ(name("Doranth St8 Studio 2", true, 0), "Doranth~HEH4~udio 2 Analog in 1");
    EXPECT_EQ(name("Doranth St8 Studio 2", false, 11), "Dora~HEH4~io 2 Headphones out 2");
    char small[16]; // too small for the check: the unit's beginning, no blank doubled at the cut
    // "D re" plus " Analog out 4" needs 18 bytes with the terminator, but 16 are given. Only "D"
    // is kept, and its single blank is not doubled.
    channelName(maps, "D re", true, false, 3, small, sizeof small);
    EXPECT_STREQ(small, "D Analog out 4");

    // Generated pairs of names (up to the 51 bytes the driver reads; characters of one to four bytes,
    // blanks only single and inside) that differ in one character anywhere, on a channel with much and
    // one with little room for the unit.
    const std::string pieces[] = {"a", "Z", "7", " ", "~", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
    // A fixed seed makes the 40000 pairs the same on every run.
    std::mt19937 random(40);
    const auto piece = [&] { return pieces[random() % std::size(pieces)]; };
    const auto acceptable = [](const std::string& unit)
    {
        return !unit.empty() && unit.size() <= 51 && unit.front() != ' ' && unit.back() != ' ' &&
               unit.find("  ") == std::string::npos;
    };
    int collisions = 0, fits = 0;
    // Each first name has 1-30 pieces of 1-4 bytes. Names over 51 bytes, or with blanks at either
    // end or doubled, are skipped by acceptable().
    for (int pair = 0; pair < 40000; ++pair)
    {
        std::vector<std::string> a;
        for (size_t length = 1 + random() % 30; a.size() < length;)
            a.push_back(piece());
        std::vector<std::string> b = a;
        const size_t at = random() % b.size();
        // The second name differs from the first by one replaced, inserted or erased piece. A
        // replacement can pick the same piece, and such pairs are skipped at the check below.
        switch (random() % 3)
        {
        case 0:
            b[at] = piece();
            break;
        case 1:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), piece());
            break;
        default:
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        std::string first, second;
        for (const std::string& p : a)
            first += p;
        for (const std::string& p : b)
            second += p;
        if (first == second || !acceptable(first) || !acceptable(second))
            continue;
        // Input 0 ("Analog in 1") leaves much room for the unit's name, while output 11
        // ("Headphones out 2") leaves little.
        for (const auto& [isInput, channel] : {std::pair{true, 0}, std::pair{false, 11}})
        {
            const std::string one = name(first, isInput, channel), other = name(second, isInput, channel);
            // Every collision is counted, but only the first three are reported.
            if (one == other && ++collisions <= 3)
                ADD_FAILURE() << "\"" << first << "\" and \"" << second << "\" both give \"" << one << "\"";
            for (const auto& [unit, text] : {std::pair{first, one}, std::pair{second, other}})
            {
                ASSERT_LE(text.size(), 31u) << text;
                ASSERT_EQ(formats::textFromBytes(text.data(), text.size()), text) << "valid UTF-8";
                ASSERT_EQ(text.find("  "), std::string::npos) << text;
                // When the unit name, one blank and the bare channel name fit in 31 bytes, the
                // result must be exactly that, unshortened.
                const std::string whole = unit + " " + part(isInput, channel);
                if (whole.size() <= 31)
                {
                    ASSERT_EQ(text, whole) << "a name that fits stays as it is";
                    ++fits;
                }
            }
        }
    }
    EXPECT_EQ(collisions, 0);
    // More than 1000 fitting names show that the unshortened path was checked too, not only the
    // shortened one.
    EXPECT_GT(fits, 1000) << "the pairs cover names that fit too";
}

TEST_F(DriverChannels, TheHostToolDescribesTheDriver)
{
    plug("u1", typicalCaps());
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    // The description lists the channel counts and one line per channel giving its group and
    // numeric sample type. It also lists the accepted rates and numbered clock sources, and the
    // test looks for entry 2, "ADAT A".
    const std::string text = asiohost::describeDriver(*driver);
    EXPECT_NE(text.find("channels: 16 inputs, 12 outputs\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  input 8: ADAT A in 1 (group 0, type 18)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("supported rates: 44100 48000 88200 96000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  2: ADAT A"), std::string::npos) << text;
}
