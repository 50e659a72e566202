/*
 * Feeds hand-made CBOR replies to the code that reads a machine's network interfaces and checks
 * what is kept, replaced by a default or dropped. The first test goes through the messenger and a
 * fake host, to see how a reading ends when the answer comes late or not in time; it takes more
 * than seven seconds. The others call the parsing functions directly: first the checks for a
 * single address, prefix or subnet, then whole replies in which such values appear among the
 * fields of an interface.
 */
#include "network/network_details.h"

#include "fake_network_host.h"
#include "qt_printers.h"
#include "test_support.h"

#include <QCborArray>
#include <QCborMap>
#include <gtest/gtest.h>

using namespace vx;

namespace {

// The smallest map that yields an interface: an id alone is enough, and the other fields take
// their defaults.
QCborMap iface(const QString& id) {
    return QCborMap{{QStringLiteral("id"), id}};
}

// Works on its own copy and returns it, so calls can be nested to add several keys. An existing
// key is overwritten.
QCborMap with(QCborMap map, const char* key, const QCborValue& value) {
    map.insert(QString::fromLatin1(key), value);
    return map;
}

QStringList ids(const NetworkSnapshot& snapshot) {
    QStringList result;
    for (const InterfaceDetails& i : snapshot)
        result << i.id;
    return result;
}

// Numbers the ids from if0, so the last id that is left tells where a list was cut off.
QCborArray manyInterfaces(int count) {
    QCborArray list;
    for (int i = 0; i < count; ++i)
        list.append(iface(QStringLiteral("if%1").arg(i)));
    return list;
}

// The outer optional is filled when the reading has ended, the inner one when it brought a
// snapshot. A reading that gave up thus differs from one still waiting. The messenger and the
// result are pointers, so both must outlive the coroutine.
QCoro::Task<void> readInto(BinaryMessenger* messenger,
                           std::optional<std::optional<NetworkSnapshot>>* result) {
    auto reading = readNetworkDetails(messenger);
    result->emplace(co_await reading);
}

TEST(ReadNetworkDetails, GivesUpOnAnAnswerHeldPastEightSeconds) {
    BinaryMessenger messenger;
    test::FakeNetworkHost host(&messenger); // no reply set: the call is held
    std::optional<std::optional<NetworkSnapshot>> result;
    auto reading = readInto(&messenger, &result);
    // Makes sure that the call has reached the host before the time limits are tested.
    ASSERT_TRUE(test::waitUntil([&] { return !host.held.empty(); }));
    // The two waits enclose the limit: nothing may have ended after 7 seconds, and the reading
    // must have ended within the 3 seconds that follow. A limit of 8 seconds fits with room on
    // both sides for a slow machine.
    EXPECT_FALSE(test::waitUntil([&] { return result.has_value(); }, 7000))
        << "gave up before the limit";
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 3000))
        << "still waiting past the limit";
    EXPECT_FALSE(result->has_value()) << "a request that timed out must give nothing";

    // The late answer must end nothing but its own call: a second reading
    // outstanding when it arrives neither takes it nor ends with it.
    std::optional<std::optional<NetworkSnapshot>> second;
    auto secondReading = readInto(&messenger, &second);
    // Both calls are held now, in the order in which they came: 0 belongs to the reading that gave
    // up, 1 to the one still waiting.
    ASSERT_TRUE(test::waitUntil([&] { return host.held.size() == 2; }));
    host.answer(0, MethodResult::success(QCborArray{iface(QStringLiteral("late"))}));
    EXPECT_FALSE(test::waitUntil([&] { return second.has_value(); }, 200))
        << "the late answer ended the second reading";
    // The two answers carry different ids, so the snapshot shows which of them the second reading
    // took.
    host.answer(1, MethodResult::success(QCborArray{iface(QStringLiteral("second"))}));
    ASSERT_TRUE(test::waitUntil([&] { return second.has_value(); }));
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(ids(**second), QStringList{"second"}) << "the late answer was taken";
}

TEST(NumericIP, AcceptsNumericAddressesAndRefusesEverythingElse) {
    const struct {
        QCborValue value;
        bool accepted;
    } cases[] = {
        {QStringLiteral("10.0.0.1"), true},
        {QStringLiteral("10.0.0.1%en0"), true},
        {QStringLiteral("fe80::1%en0"), true},
        {QStringLiteral("2001:db8::1"), true},
        {QStringLiteral("0.0.0.0"), true},
        {QStringLiteral("192.168.001.1"), false},
        {QStringLiteral("192.168.1.256"), false},
        {QStringLiteral("1.2.3"), false},
        {QStringLiteral("1.2.3.4.5"), false},
        {QStringLiteral("1..2.3"), false},
        {QStringLiteral("+1.2.3.4"), false},
        {QStringLiteral(" 1.2.3.4"), false},
        {QStringLiteral("fe80::1%en0%en1"), false},
        {QStringLiteral("fe80::1%en 0"), false},
        {QStringLiteral("fe80::1%"), false},
        {QStringLiteral("fe80::1%") + QString(33, QLatin1Char('a')), false},
        {QStringLiteral("fe80::1%") + QString(32, QLatin1Char('a')), true},
        {QStringLiteral("fe80:::1"), false},
        // A line break is never part of an address or zone, trailing or not.
        {QStringLiteral("fe80::1%en0\n"), false},
        {QStringLiteral("10.0.0.1%en0\n"), false},
        {QStringLiteral("10.0.0.1%en0\r"), false},
        {QStringLiteral("10.0.0.1\n"), false},
        {QStringLiteral("10\n.0.0.1"), false},
        {QStringLiteral("router"), false},
        {QStringLiteral("1.2.3.4%") + QString(96, QLatin1Char('a')), false}, // 101 characters
        {QStringLiteral("2001:db8::") + QString(90, QLatin1Char('0')),
         false}, // 100 characters, no address
        {QString(), false},
        {QCborValue(16909060), false},
        {QCborValue(nullptr), false},
        {QCborArray{QStringLiteral("10.0.0.1")}, false},
    };
    for (const auto& c : cases) {
        const std::optional<QString> result = numericIP(c.value);
        // The diagnostic notation shows the type along with the value, which tells a failing
        // number from a failing text.
        EXPECT_EQ(result.has_value(), c.accepted) << c.value.toDiagnosticNotation().toStdString();
        if (c.accepted && result) {
            // The address must come back as it was sent; rewriting it in a shorter form or cutting
            // off the zone would fail here.
            EXPECT_EQ(*result, c.value.toString()) << "returned unchanged, zone included";
        }
    }
}

TEST(MaskPrefix, ReadsIntegersTextsAndContiguousMasksOfTheRightWidth) {
    const struct {
        QCborValue value;
        // The number of bits in the address, 32 or 128. A mask written for the other width is
        // refused, not converted.
        int width;
        std::optional<int> prefix;
    } cases[] = {
        {24, 32, 24},
        {0, 32, 0},
        {32, 32, 32},
        {33, 32, std::nullopt},
        {-1, 32, std::nullopt},
        {64, 128, 64},
        {129, 128, std::nullopt},
        {QStringLiteral("64"), 128, 64},
        {QStringLiteral("24"), 32, 24},
        {QStringLiteral("33"), 32, std::nullopt},
        {QStringLiteral("-1"), 32, std::nullopt},
        {QStringLiteral("24\n"), 32, std::nullopt},
        {QStringLiteral("24\r"), 32, std::nullopt},
        {QStringLiteral("\n24"), 32, std::nullopt},
        {QStringLiteral("024"), 32, 24},
        {QStringLiteral("0024"), 32, 24},
        {QStringLiteral("00000064"), 128, 64},
        {QStringLiteral("0000"), 32, 0},
        {QString(300, QLatin1Char('0')) + QStringLiteral("24"), 32, 24},
        {QStringLiteral("0033"), 32, std::nullopt},
        {QStringLiteral("0129"), 128, std::nullopt},
        {QStringLiteral("1000"), 128, std::nullopt},
        {QStringLiteral("4294967320"), 32, std::nullopt}, // 2^32 + 24: wraps to 24 in 32 bits
        {QStringLiteral("18446744073709551640"), 32, std::nullopt}, // 2^64 + 24
        {QStringLiteral("24") + QString(300, QLatin1Char('0')), 32, std::nullopt},
        {QString(), 32, std::nullopt},
        {QStringLiteral("255.255.255.0"), 32, 24},
        {QStringLiteral("255.255.252.0"), 32, 22},
        {QStringLiteral("0.0.0.0"), 32, 0},
        {QStringLiteral("255.255.255.255"), 32, 32},
        {QStringLiteral("255.0.255.0"), 32, std::nullopt},
        {QStringLiteral("255.255.255.1"), 32, std::nullopt},
        {QStringLiteral("255.255.255.0"), 128, std::nullopt},
        {QStringLiteral("ffff:ffff:ffff:ffff::"), 128, 64},
        {QStringLiteral("ffff:ffff:ffff:ffff::"), 32, std::nullopt},
        {QStringLiteral("mask"), 32, std::nullopt},
        {24.0, 32, std::nullopt},
        {true, 32, std::nullopt},
        {QCborValue(nullptr), 32, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskPrefix(c.value, c.width), c.prefix)
            << c.value.toDiagnosticNotation().toStdString() << " width " << c.width;
}

TEST(LocalAddress, SubnetAndMask) {
    const struct {
        QString ip;
        std::optional<int> prefix;
        QString subnet;
        QString mask;
    } cases[] = {
        {"192.168.1.77", 22, "192.168.0.0/22", "255.255.252.0"},
        {"10.1.2.3", 8, "10.0.0.0/8", "255.0.0.0"},
        {"10.1.2.3", 0, "0.0.0.0/0", "0.0.0.0"},
        {"10.1.2.3", 32, "10.1.2.3/32", "255.255.255.255"},
        {"172.20.5.9", 20, "172.20.0.0/20", "255.255.240.0"},
        {"10.1.2.3", std::nullopt, "Unavailable", "Unavailable"},
        {"fe80::1234%en0", 64, "fe80::/64", "/64"},
        {"2001:db8:0:0:1::7", 80, "2001:db8:0:0:1::/80", "/80"},
        {"2001:db8::7", 128, "2001:db8::7/128", "/128"},
        {"fe80::1", std::nullopt, "Unavailable", "Unavailable"},
    };
    for (const auto& c : cases) {
        const LocalAddress address{c.ip, c.prefix};
        EXPECT_EQ(address.subnet(), c.subnet) << c.ip.toStdString();
        EXPECT_EQ(address.mask(), c.mask) << c.ip.toStdString();
    }
}

TEST(ParseNetworkSnapshot, ReplyShapesAndCaps) {
    // Ten entries that are not maps, then 60 interfaces: the first 64 entries hold the ten and 54
    // interfaces, so 54 are left. A cap on interfaces alone would have kept all 60.
    QCborArray nonMapsFirst;
    for (int i = 0; i < 10; ++i)
        nonMapsFirst.append(QStringLiteral("junk"));
    for (const auto& v : manyInterfaces(60))
        nonMapsFirst.append(v);

    // A single map is read as a list of one. A reply of another type gives an empty snapshot, not
    // an error.
    const struct {
        const char* what;
        QCborValue reply;
        qsizetype count;
    } cases[] = {
        {"one map", iface("en0"), 1},
        {"none", QCborValue(nullptr), 0},
        {"text", QStringLiteral("en0"), 0},
        {"number", 7, 0},
        {"70 valid maps", manyInterfaces(70), 64},
        {"non-maps count towards 64", nonMapsFirst, 54},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseNetworkSnapshot(c.reply).size(), c.count) << c.what;

    // The cap keeps the front of the list: of if0 to if69, the last one left is if63.
    EXPECT_EQ(ids(parseNetworkSnapshot(manyInterfaces(70))).last(), QStringLiteral("if63"));
}

TEST(ParseNetworkSnapshot, IdsAreCheckedAndTheFirstOfADuplicateWins) {
    // An id needs 1 to 256 characters, without control characters, and must be text. An entry that
    // breaks this is dropped whole, because the id has no default to fall back on. The literal
    // with \x7f is split in two since the 2 would otherwise be read as part of the escape.
    const QCborArray reply{
        with(iface("en0"), "name", QStringLiteral("first")),
        with(iface("en0"), "name", QStringLiteral("second")),
        iface(""),
        iface(QString(257, QLatin1Char('x'))),
        QCborMap{{QStringLiteral("id"), 5}},
        iface("en\n1"),
        iface("en\x7f"
              "2"),
        QCborMap{{QStringLiteral("name"), QStringLiteral("no id")}},
        iface(QString(256, QLatin1Char('y'))),
        iface(QStringLiteral("😀").repeated(256)), // 256 characters, 512 UTF-16 units
    };
    const NetworkSnapshot snapshot = parseNetworkSnapshot(reply);
    // The length is counted in characters, not in UTF-16 units, so 256 emoji pass although QString
    // stores them as 512 units.
    EXPECT_EQ(ids(snapshot), (QStringList{"en0", QString(256, QLatin1Char('y')),
                                          QStringLiteral("😀").repeated(256)}));
    EXPECT_EQ(snapshot.front().name, QStringLiteral("first"));
}

// Names from the system are chosen by anyone (a Wi-Fi network's name): a
// separator would break a value over two lines, a bidirectional control
// would reorder what follows it, and an invisible character would hide text,
// so such a text is refused like a control character, the same for every
// text of the reply.
TEST(ParseNetworkSnapshot, SeparatorsControlAndFormatCharactersAreRefusedLikeControlCharacters) {
    const struct {
        // Wide enough for a whole code point; the two tag characters lie beyond U+FFFF and would
        // not fit into a char16_t.
        char32_t character;
        const char* what;
    } refused[] = {
        {U'\u0080', "C1 control, the first"},
        {U'\u0085', "next line (C1)"},
        {U'\u009F', "C1 control, the last"},
        {U'\u00AD', "soft hyphen"},
        {U'\u034F', "combining grapheme joiner"},
        {U'\u200B', "zero-width space"},
        {U'\u2060', "word joiner"},
        {U'\uFEFF', "zero-width no-break space"},
        {U'\uFFF9', "interlinear annotation anchor"},
        {U'\uFFFB', "interlinear annotation terminator"},
        {U'\U000E0001', "language tag, beyond the first plane"},
        {U'\U000E007F', "cancel tag"},
        {u'\u2028', "line separator"},
        {u'\u2029', "paragraph separator"},
        {u'\u200E', "left-to-right mark"},
        {u'\u200F', "right-to-left mark"},
        {u'\u061C', "Arabic letter mark"},
        {u'\u202A', "left-to-right embedding"},
        {u'\u202B', "right-to-left embedding"},
        {u'\u202C', "pop directional formatting"},
        {u'\u202D', "left-to-right override"},
        {u'\u202E', "right-to-left override"},
        {u'\u2066', "left-to-right isolate"},
        {u'\u2067', "right-to-left isolate"},
        {u'\u2068', "first strong isolate"},
        {u'\u2069', "pop directional isolate"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // Gives one UTF-16 unit, or a surrogate pair for a character beyond U+FFFF, so a check
        // that goes unit by unit would miss the tag characters.
        const QString character = QStringView(QChar::fromUcs4(c.character)).toString();
        const QString hostile = QStringLiteral("Cafe ") + character + QStringLiteral("nwod");
        // The same text is tried in each role. As an id it costs the whole entry, so the first
        // interface disappears; as a name, kind or note it is replaced while the interface stays.
        const QCborArray reply{
            iface(hostile),
            with(with(with(iface("en0"), "name", hostile), "kind", hostile), "note", hostile),
            // At the end too: nothing after it on the value, but the next text on screen.
            with(iface("en1"), "name", QStringLiteral("Cafe") + character),
        };
        const NetworkSnapshot snapshot = parseNetworkSnapshot(reply);
        EXPECT_EQ(ids(snapshot), (QStringList{"en0", "en1"})) << "an id carrying it is dropped";
        // The expectation above does not stop the test, so the size is checked before indexing.
        // Going on with the next character lets one run report more than the first failure.
        if (snapshot.size() != 2 || snapshot[0].id != QStringLiteral("en0"))
            continue;
        // A refused name falls back to the id, a refused kind to a fixed text and a refused note
        // to nothing, so no part of the refused text is left.
        EXPECT_EQ(snapshot[0].name, QStringLiteral("en0"));
        EXPECT_EQ(snapshot[0].kind, QStringLiteral("Type unavailable"));
        EXPECT_EQ(snapshot[0].note, QString());
        EXPECT_EQ(snapshot[1].name, QStringLiteral("en1"));
    }

    // Letters beyond ASCII, right-to-left scripts and joined emoji are names like any other.
    const QString kept[] = {
        QStringLiteral("café"),
        QStringLiteral("شبكة المنزل"),
        QStringLiteral("רשת הבית"),
        QStringLiteral("Büro-WLAN 5 GHz"),
        QStringLiteral("👩‍💻 lab"),  // U+200D joins the emoji
        QStringLiteral("شبکه\u200Cی خانه"), // U+200C keeps Persian letters apart
        QStringLiteral("❤️ home"),      // U+FE0F asks for the emoji form
    };
    for (const QString& text : kept) {
        SCOPED_TRACE(text.toStdString());
        const QCborMap map =
            with(with(with(iface(text), "name", text), "kind", text), "note", text);
        // The map is passed without a list around it, which the parser accepts as one interface.
        const NetworkSnapshot snapshot = parseNetworkSnapshot(map);
        ASSERT_EQ(snapshot.size(), 1u);
        EXPECT_EQ(snapshot[0].id, text);
        EXPECT_EQ(snapshot[0].name, text);
        EXPECT_EQ(snapshot[0].kind, text);
        EXPECT_EQ(snapshot[0].note, text);
    }
}

TEST(ParseNetworkSnapshot, TextsFlagsAndVocabularyFallBack) {
    const struct {
        const char* what;
        QCborMap map;
        // Looks at just the fields its row is about, so a row does not have to spell out a
        // complete interface.
        std::function<bool(const InterfaceDetails&)> holds;
    } cases[] = {
        {"usable texts kept",
         with(with(with(iface("en0"), "name", QStringLiteral("Wi-Fi (en0)")), "kind",
                   QStringLiteral("Wi-Fi")),
              "note", QStringLiteral("n")),
         [](const InterfaceDetails& i) {
             return i.name == "Wi-Fi (en0)" && i.kind == "Wi-Fi" && i.note == "n";
         }},
        {"defaults when absent", iface("en0"),
         [](const InterfaceDetails& i) {
             // The full set of defaults for an interface that sent nothing but its id. The rows
             // after this one fall back to the same values when a field is present but unusable.
             return i.name == "en0" && i.kind == "Type unavailable" && i.note.isEmpty() &&
                    i.mode4 == "unknown" && i.mode6 == "unknown" && !i.isDefault && !i.up &&
                    i.addresses.empty() && i.gateways.isEmpty() && i.dns.isEmpty() && !i.dhcpServer;
         }},
        {"name with a tab shows the id", with(iface("en0"), "name", QStringLiteral("Wi\tFi")),
         [](const InterfaceDetails& i) { return i.name == "en0"; }},
        {"kind of 257 characters", with(iface("en0"), "kind", QString(257, QLatin1Char('k'))),
         [](const InterfaceDetails& i) { return i.kind == "Type unavailable"; }},
        {"note that is a number", with(iface("en0"), "note", 3),
         [](const InterfaceDetails& i) { return i.note.isEmpty(); }},
        {"mode in capitals",
         with(with(iface("en0"), "mode4", QStringLiteral("DHCP")), "mode6",
              QStringLiteral("slaac")),
         [](const InterfaceDetails& i) { return i.mode4 == "unknown" && i.mode6 == "slaac"; }},
        {"every accepted mode",
         with(with(iface("en0"), "mode4", QStringLiteral("automatic")), "mode6",
              QStringLiteral("static")),
         [](const InterfaceDetails& i) { return i.mode4 == "automatic" && i.mode6 == "static"; }},
        {"mode that is no text", with(iface("en0"), "mode4", 1),
         [](const InterfaceDetails& i) { return i.mode4 == "unknown"; }},
        {"flags as booleans", with(with(iface("en0"), "default", true), "up", true),
         [](const InterfaceDetails& i) { return i.isDefault && i.up; }},
        {"\"true\" as text and 1",
         with(with(iface("en0"), "default", QStringLiteral("true")), "up", 1),
         [](const InterfaceDetails& i) { return !i.isDefault && !i.up; }},
        {"gateways: duplicates and words dropped, zones kept",
         with(iface("en0"), "gateways",
              QCborArray{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.1"),
                         QStringLiteral("router"), QStringLiteral("fe80::1%en0")}),
         [](const InterfaceDetails& i) {
             // Order is kept and a repeated gateway counts once. The word is dropped by itself,
             // without costing the rest of the list.
             return i.gateways == QStringList{"192.168.1.1", "fe80::1%en0"};
         }},
        {"dns that is no list", with(iface("en0"), "dns", QStringLiteral("1.1.1.1")),
         [](const InterfaceDetails& i) { return i.dns.isEmpty(); }},
        {"dhcp server checked", with(iface("en0"), "dhcpServer", QStringLiteral("192.168.1.01")),
         [](const InterfaceDetails& i) { return !i.dhcpServer; }},
        {"dhcp server kept", with(iface("en0"), "dhcpServer", QStringLiteral("192.168.1.1")),
         [](const InterfaceDetails& i) { return i.dhcpServer == QStringLiteral("192.168.1.1"); }},
    };
    for (const auto& c : cases) {
        const NetworkSnapshot snapshot = parseNetworkSnapshot(c.map);
        // Has to be an ASSERT: front() on an empty snapshot is undefined behaviour.
        ASSERT_EQ(snapshot.size(), 1u) << c.what;
        EXPECT_TRUE(c.holds(snapshot.front())) << c.what;
    }
}

TEST(ParseNetworkSnapshot, OnlyTheFirst32ListEntriesAreInspected) {
    QCborArray gateways, addresses;
    for (int i = 0; i < 40; ++i) {
        gateways.append(QStringLiteral("10.0.0.%1").arg(i));
        addresses.append(QCborMap{{QStringLiteral("ip"), QStringLiteral("10.0.1.%1").arg(i)}});
    }
    // Turns the first of the 40 gateways into an entry that will be dropped, to see whether
    // dropped entries use up the limit.
    gateways[0] = QStringLiteral("junk");
    // Held by value: the snapshot is a temporary that ends with this statement, so a reference to
    // its first element would dangle.
    const InterfaceDetails i =
        parseNetworkSnapshot(with(with(iface("en0"), "gateways", gateways), "addresses", addresses))
            .front();
    // Entries 0 to 31 are inspected. Entry 0 is the dropped one, so 31 gateways are left and the
    // last is 10.0.0.31. The address list has no bad entry and keeps its full 32.
    EXPECT_EQ(i.gateways.size(), 31) << "the dropped first entry still counts towards 32";
    EXPECT_EQ(i.gateways.last(), QStringLiteral("10.0.0.31"));
    EXPECT_EQ(i.addresses.size(), 32u);
}

TEST(ParseNetworkSnapshot, AddressesTakePrefixBeforeMask) {
    // Returns its argument unchanged; it is there to give the nested braces in the table the type
    // QCborMap.
    const auto address = [](const QCborMap& map) { return map; };
    // A prefix that is present decides, even when it is unusable: 33 with a good mask gives no
    // prefix, not 24. A null prefix counts as absent, so there the mask is used. The width follows
    // from the address: 96 is kept for an IPv6 address and refused for an IPv4 one, and a dotted
    // mask does not fit an IPv6 address.
    const struct {
        QCborMap map;
        std::optional<int> prefix;
    } cases[] = {
        {address({{"ip", "192.168.1.5"}, {"prefix", 24}, {"mask", "255.255.0.0"}}), 24},
        {address({{"ip", "192.168.1.5"}, {"prefix", 33}, {"mask", "255.255.255.0"}}), std::nullopt},
        {address({{"ip", "192.168.1.5"}, {"prefix", "x"}, {"mask", "255.255.255.0"}}),
         std::nullopt},
        {address({{"ip", "192.168.1.5"}, {"mask", "255.255.255.0"}}), 24},
        {address({{"ip", "192.168.1.5"}, {"prefix", nullptr}, {"mask", "255.255.255.0"}}), 24},
        {address({{"ip", "192.168.1.5"}, {"mask", "255.255.0.255"}}), std::nullopt},
        {address({{"ip", "fe80::1%en0"}, {"mask", "255.255.255.0"}}), std::nullopt},
        {address({{"ip", "fe80::1%en0"}, {"prefix", "64"}}), 64},
        {address({{"ip", "fe80::1%en0"}, {"prefix", 96}}), 96},
        {address({{"ip", "192.168.1.5"}, {"prefix", 96}}), std::nullopt},
        {address({{"ip", "192.168.1.5"}, {"prefix", -1}}), std::nullopt},
        {address({{"ip", "192.168.1.5"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const InterfaceDetails i =
            parseNetworkSnapshot(with(iface("en0"), "addresses", QCborArray{c.map})).front();
        // The address itself stays in the list even when its prefix or mask was refused.
        ASSERT_EQ(i.addresses.size(), 1u)
            << c.map.toCborValue().toDiagnosticNotation().toStdString();
        EXPECT_EQ(i.addresses.front().prefix, c.prefix)
            << c.map.toCborValue().toDiagnosticNotation().toStdString();
    }

    // Entries that are no maps or carry no address are skipped; order and duplicates stay.
    const QCborArray mixed{QStringLiteral("10.0.0.1"),
                           QCborMap{{QStringLiteral("ip"), QStringLiteral("10.0.0.2")}},
                           QCborMap{{QStringLiteral("ip"), QStringLiteral("10.0.0.256")}},
                           QCborMap{{QStringLiteral("prefix"), 24}},
                           QCborMap{{QStringLiteral("ip"), QStringLiteral("10.0.0.2")}}};
    // Of five entries two are left: the text that is not a map, the address with octet 256 and the
    // map without an address are skipped.
    const InterfaceDetails i = parseNetworkSnapshot(with(iface("en0"), "addresses", mixed)).front();
    EXPECT_EQ(i.addresses,
              (std::vector<LocalAddress>{{"10.0.0.2", std::nullopt}, {"10.0.0.2", std::nullopt}}));
}

} // namespace
