/*
 * Follows a typed host from text to ping figures: the text becomes a target, the target resolves
 * to a sorted list of IPv4 addresses, an address is echoed several times, and the rows are reduced
 * to counts, times and loss. Lookups and echoes come from scripted fakes that also record what
 * they were asked; the exception is one system lookup of a loopback literal. Closures taken from a
 * fake point back at it, so the fake has to outlive the tasks started through it. Limits are
 * measured on a real clock, so the timeout tests run for several seconds.
 */
#include "hostping/host_ping.h"
#include "stuck_pool.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace vx;
using namespace std::chrono_literals;

namespace {

// The tests compare these texts word for word, so a change of wording in the code under test has
// to be repeated here.
const QString kAscii =
    QStringLiteral("Enter an IPv4 address or ASCII FQDN (use punycode for international names).");
const QString kColon = QStringLiteral("IPv6, URLs and ports are not supported.");
const QString kBadName =
    QStringLiteral("Use a valid fully qualified hostname, without a URL, port or path.");
const QString kTooMany = QStringLiteral("Too many addresses. Enter a specific IPv4 address.");
const QString kNoIPv4 =
    QStringLiteral("No supported IPv4 address found. IPv6 ping is unavailable.");
const QString kBusy = QStringLiteral("Previous OS lookup is still finishing.");

// Builds a DNS label of a chosen length; 63 is the longest that is accepted, so label(64) is the
// first to be refused.
QString label(int length) {
    return QString(length, QLatin1Char('a'));
}

TEST(HostTarget, ParsesAddressesAndNamesOrSaysWhatIsWrong) {
    struct Case {
        QString text;
        // The host the parser must return when accepted is true, otherwise the exact message of
        // the error it must throw.
        QString hostOrMessage;
        bool accepted;
        bool isIPv4 = false;
    };
    // The longest name allowed, made of labels of 63, 63, 63 and 57 letters, three dots between
    // them and ".com": 189 + 57 + 3 + 4 = 253. A final dot is not counted, so the 254 characters
    // of name253 plus a dot still pass.
    const QString name253 =
        label(63) + '.' + label(63) + '.' + label(63) + '.' + label(57) + ".com";
    ASSERT_EQ(name253.size(), 253);
    // Which message a refused text gets shows the order of the checks. Text made of digits and
    // dots, such as "1.2.3", is judged as an address, while "example.123" is judged as a name. At
    // 254 characters name253 + "a" still reaches the name rule, but "a" + label(254), with 255,
    // already stops at the message about the allowed characters.
    const Case cases[] = {
        {"  Example.COM \t", "example.com.", true},
        {"example.com.", "example.com.", true},
        {"xn--exmple-cua.com", "xn--exmple-cua.com.", true},
        {"a-b.c0.example", "a-b.c0.example.", true},
        {label(63) + ".example.com", label(63) + ".example.com.", true},
        {name253, name253.toLower() + '.', true},
        {name253 + '.', name253 + '.', true},
        {" 192.168.1.10 ", "192.168.1.10", true, true},
        {"127.0.0.1", "127.0.0.1", true, true},
        {"192.168.01.10", "Probe target must be canonical numeric IPv4.", false},
        {"1.2.3", "Enter an IPv4 subnet, for example 192.168.1.0/24.", false},
        {"1.2.3.4.", "Enter an IPv4 subnet, for example 192.168.1.0/24.", false},
        {"224.0.0.1", "Unspecified, multicast, reserved and link-local ranges are not supported.",
         false},
        {"1.2.3.256", "Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts).",
         false},
        {"localhost", kBadName, false},
        {"printer.", kBadName, false},
        {"my_host.example.com", kBadName, false},
        {"-host.example.com", kBadName, false},
        {"host-.example.com", kBadName, false},
        {"example.123", kBadName, false},
        {"example..com", kBadName, false},
        {"example.com..", kBadName, false},
        {".example.com", kBadName, false},
        {label(64) + ".example.com", kBadName, false},
        {name253 + "a", kBadName, false},
        {"example.com/path", kBadName, false},
        {"fe80::1", kColon, false},
        {"http://example.com", kColon, false},
        {"example.com:80", kColon, false},
        {"", kAscii, false},
        {" \t ", kAscii, false},
        {"exämple.com", kAscii, false},
        {"my host.com", kAscii, false},
        {"example.com\x7f", kAscii, false},
        {"a" + label(254), kAscii, false},
        {"fe80::1 x", kAscii, false}, // the character rule comes before the colon rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            const HostTarget target = HostTarget::parse(c.text);
            // An ASSERT leaves the whole test function, so the first wrongly accepted text ends
            // the table; a wrong host or flag is reported and the loop goes on.
            ASSERT_TRUE(c.accepted) << "accepted as " << target.host().toStdString();
            EXPECT_EQ(target.host(), c.hostOrMessage);
            EXPECT_EQ(target.isIPv4(), c.isIPv4);
        } catch (const FormatError& error) {
            // Reached for FormatError alone. An exception of an unrelated type is not caught here
            // and fails the test by escaping from it.
            ASSERT_FALSE(c.accepted) << error.message().toStdString();
            EXPECT_EQ(error.message(), c.hostOrMessage);
        }
    }
}

// A lookup that answers from a script on a later turn of the event loop and
// records each name it is asked for.
struct FakeLookup {
    QStringList asked;
    QStringList answer;
    // Read at the moment a lookup starts, so a test can change it for the next lookup while an
    // earlier one is still out.
    std::chrono::milliseconds delay = 5ms;
    bool fails = false;

    // The closure keeps a bare pointer to this object. The name is recorded before the first
    // suspension, so a test can see that a lookup was asked for before its answer arrives.
    HostResolver::Lookup lookup() {
        return [this](QString host) -> QCoro::Task<QStringList> {
            asked << host;
            // The answer and the failure flag are copied before the wait. Changes made to the fake
            // meanwhile do not reach this lookup, and nothing after the wait reads through the
            // captured pointer.
            const QStringList result = answer;
            const bool failing = fails;
            auto waiting = QCoro::sleepFor(delay);
            co_await waiting;
            // Thrown after the delay, so the failure reaches the resolver while it is waiting, as
            // an operating system's would, and not from the call itself.
            if (failing)
                throw std::runtime_error("Name or service not known");
            co_return result;
        };
    }
};

QStringList numbered(const char* prefix, int count) {
    QStringList result;
    for (int i = 1; i <= count; ++i)
        result << QString::fromLatin1(prefix) + QString::number(i);
    return result;
}

// Two caps are pinned down. At most 64 addresses may come back from the lookup, counted before
// filtering, and at most 16 may be left after it. So 63 IPv6 addresses and one usable IPv4 address
// pass, while 64 and one fail although the same single address would be left.
TEST(HostResolver, KeepsDistinctUsableIPv4AddressesSortedAsText) {
    struct Case {
        const char* what;
        QStringList answer;
        QStringList expected; // empty: fails with the message
        QString message;
    };
    const Case cases[] = {
        {"duplicates and text order",
         {"10.0.0.2", "10.0.0.10", "10.0.0.2"},
         {"10.0.0.10", "10.0.0.2"},
         {}},
        {"refused ranges and IPv6 dropped",
         {"2001:db8::1", "8.8.8.8", "169.254.1.1", "224.0.0.1", "0.1.2.3", "127.0.0.1",
          "240.0.0.1"},
         {"127.0.0.1", "8.8.8.8"},
         {}},
        {"IPv6 only", {"::1", "fe80::1", "2001:db8::7"}, {}, kNoIPv4},
        {"nothing", {}, {}, kNoIPv4},
        {"16 usable", numbered("10.1.0.", 16), numbered("10.1.0.", 16), {}},
        {"17 usable", numbered("10.1.0.", 17), {}, kTooMany},
        {"64 in all, one usable", numbered("2001:db8::", 63) << "10.9.9.9", {"10.9.9.9"}, {}},
        {"65 in all", numbered("2001:db8::", 64) << "10.9.9.9", {}, kTooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLookup fake;
        fake.answer = c.answer;
        // A resolver for each row, because its busy state would otherwise carry over from one row
        // to the next.
        HostResolver resolver(fake.lookup());
        auto resolving = resolver.resolve(HostTarget::parse("Host.Example.com"),
                                          std::make_shared<Cancellation>());
        if (c.message.isEmpty()) {
            QStringList expected = c.expected;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(test::await(resolving), expected);
        } else {
            try {
                test::await(resolving);
                ADD_FAILURE() << "resolved";
            } catch (const StateError& error) {
                EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
            }
        }
        // Holds for the failing rows too: an unusable answer does not lead to a second question.
        // The name typed in mixed case goes out in lower case with a final dot, which marks it as
        // absolute.
        EXPECT_EQ(fake.asked, QStringList{"host.example.com."}) << "the absolute name, asked once";
        EXPECT_FALSE(resolver.busy());
    }
}

// The steps share one resolver and one fake and depend on their order: the record of asked names
// must still be empty when the literal and the cancelled token are checked, before the first real
// lookup adds to it.
TEST(HostResolver, LiteralsCancellationAndLookupFailures) {
    FakeLookup fake;
    fake.answer = {"10.0.0.1"};
    HostResolver resolver(fake.lookup());

    auto literal =
        resolver.resolve(HostTarget::parse("192.168.1.10"), std::make_shared<Cancellation>());
    EXPECT_EQ(test::await(literal), QStringList{"192.168.1.10"});
    EXPECT_TRUE(fake.asked.isEmpty()) << "an address is never looked up";

    // Cancelling is no error for the resolver: the caller gets an empty list instead of an
    // exception.
    auto cancelled = std::make_shared<Cancellation>();
    cancelled->cancel();
    auto before = resolver.resolve(HostTarget::parse("example.com"), cancelled);
    EXPECT_TRUE(test::await(before).isEmpty());
    EXPECT_TRUE(fake.asked.isEmpty()) << "a cancelled token asks nothing";

    auto token = std::make_shared<Cancellation>();
    // The lookup has already started when resolve returns, which is why the resolver is busy at
    // once and the cancel below hits a lookup in progress.
    auto during = resolver.resolve(HostTarget::parse("example.com"), token);
    EXPECT_TRUE(resolver.busy());
    token->cancel();
    EXPECT_TRUE(test::await(during).isEmpty());
    EXPECT_EQ(fake.asked.size(), 1);
    EXPECT_FALSE(resolver.busy());

    // The busy state has to be cleared on the way out of an exception as well; left set, it would
    // make the resolver refuse the next name.
    fake.fails = true;
    auto failing =
        resolver.resolve(HostTarget::parse("example.com"), std::make_shared<Cancellation>());
    EXPECT_THROW(test::await(failing), std::runtime_error);
    EXPECT_FALSE(resolver.busy()) << "a failed lookup has ended too";
}

TEST(HostResolver, NamesTheHostsFileGivesAnAddressAreAnsweredFromIt) {
    // Each line adds one feature of the format: a tab as separator, a comment after the name,
    // upper case, the same name on two lines, an alias, one address on two lines, a refused
    // address, an IPv6 address, and an IPv4 address with a padded octet.
    const QByteArray hosts = "127.0.0.1 localhost\n"
                             "10.0.0.5\tNAS.Lan   # the file's case\n"
                             "10.0.0.10 nas.lan\n"
                             "10.0.0.6 box.lan nas-alias.lan\n"
                             "10.0.0.7 twin-a.lan\n"
                             "10.0.0.7 twin-b.lan\n"
                             "0.0.0.0 blocked.lan\n"
                             "fe80::1 v6.lan\n"
                             "10.0.00.8 padded.lan\n";
    struct Case {
        const char* typed;
        const char* hostsFile; // nullptr: there is no hosts file
        QStringList expected;  // empty: fails with the message
        QString message;
        // Tells whether the name must show up in the fake's record, that is, whether the file left
        // the question open.
        bool asksTheSystem;
    };
    // An address that does not occur in the file, so the result alone shows which of the two
    // sources answered.
    const QStringList fromSystem{"192.0.2.44"};
    const Case cases[] = {
        {"nas.lan", "hosts", {"10.0.0.10", "10.0.0.5"}, {}, false},
        {"NAS.LAN.", "hosts", {"10.0.0.10", "10.0.0.5"}, {}, false},
        {"box.lan", "hosts", {"10.0.0.6"}, {}, false},
        // A refused address in the file is the file's answer: the name is not
        // sent to the system's resolver instead.
        {"blocked.lan", "hosts", {}, kNoIPv4, false},
        // An alias, and a name of an address that has other names too, are
        // the file's names as much as a first name is.
        {"nas-alias.lan", "hosts", {"10.0.0.6"}, {}, false},
        {"Twin-A.lan", "hosts", {"10.0.0.7"}, {}, false},
        // What the file gives no IPv4 address for is asked of the system.
        {"v6.lan", "hosts", fromSystem, {}, true},
        {"padded.lan", "hosts", fromSystem, {}, true},
        {"nas.lan.example", "hosts", fromSystem, {}, true},
        {"nas.lan", nullptr, fromSystem, {}, true},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("hosts")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(hosts);
    // Closing writes out what QFile still buffers; before that, the resolver opening the same path
    // could find the file empty or cut short.
    file.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FakeLookup fake;
        fake.answer = fromSystem;
        // A row without a hosts file points at a name that was not created in the folder, so the
        // missing file is a real one for the code that opens it.
        const QString path =
            folder.filePath(QString::fromLatin1(c.hostsFile ? c.hostsFile : "absent"));
        HostResolver resolver(HostResolver::hostsFileFirst(path, fake.lookup()));
        const HostTarget target = HostTarget::parse(QString::fromLatin1(c.typed));
        auto resolving = resolver.resolve(target, std::make_shared<Cancellation>());
        if (c.message.isEmpty()) {
            EXPECT_EQ(test::await(resolving), c.expected);
        } else {
            try {
                test::await(resolving);
                ADD_FAILURE() << "resolved";
            } catch (const StateError& error) {
                EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
            }
        }
        // The system is asked for the parsed host, with its final dot, not for the text as typed.
        // When the file has answered, the record must stay empty, even if that answer was refused.
        EXPECT_EQ(fake.asked, c.asksTheSystem ? QStringList{target.host()} : QStringList{});
        EXPECT_FALSE(resolver.busy());
    }

    // The file is read on the lookups' own pool: the shared pool as on a
    // one-core machine, its one thread held by a slow snapshot, does not hold
    // the name up.
    FakeLookup fake;
    HostResolver resolver(HostResolver::hostsFileFirst(file.fileName(), fake.lookup()));
    // Held in an optional so that reset() can free the pool's thread in the middle of the test,
    // not just at the end of the scope.
    std::optional<test::StuckSharedPool> shared(std::in_place);
    auto resolving =
        resolver.resolve(HostTarget::parse("box.lan"), std::make_shared<Cancellation>());
    std::optional<QStringList> answer;
    // The lambda captures nothing and gets both variables as parameters. The closure is a
    // temporary that is gone after this statement, while the coroutine runs on; captures would be
    // lost with it, but the references point to locals that remain.
    auto watching = [](QCoro::Task<QStringList>& task,
                       std::optional<QStringList>& into) -> QCoro::Task<void> {
        into = co_await task;
    }(resolving, answer);
    // Waits for at most two seconds, so a lookup stuck behind the shared pool shows up as a failed
    // expectation instead of a test that hangs.
    EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 2000));
    // Frees the thread before the second wait, so that a lookup that did depend on it can still
    // end before the locals it writes to are destroyed.
    shared.reset();
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringList{"10.0.0.6"});
}

// What parse refuses only for want of a second label or a letter in the
// last one is looked for in the hosts file; every other refusal stands.
TEST(HostTarget, ANameThatIsNotFullyQualifiedIsLookedForInTheHostsFile) {
    // A name comes back trimmed and without one final dot but in the case it was typed, unlike the
    // lower-case host that parse gives. No value means that the hosts file is not to be searched
    // for this text.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {" nas ", QStringLiteral("nas")},
        {"LocalHost.", QStringLiteral("LocalHost")},
        {"example.123", QStringLiteral("example.123")},
        {"a..b", QStringLiteral("a..b")},
        {"my_box", QStringLiteral("my_box")},
        {"nas.lan", std::nullopt}, // fully qualified: parse takes it
        {"192.168.1.10", std::nullopt},
        {"192.168.01.10", std::nullopt}, // a literal keeps its own message
        {"fe80::1", std::nullopt},
        {"my box", std::nullopt},
        {"n\u00E4s", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [typed, name] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(HostTarget::unqualifiedName(QString::fromUtf8(typed)), name);
    }
    // A target from the hosts file must carry at least one address; an empty list is refused when
    // the target is made, not later when it is resolved.
    EXPECT_THROW(HostTarget::fromHostsFile(QStringLiteral("nas"), {}), std::invalid_argument);
}

// A name from the hosts file is answered from the file's addresses, checked,
// deduplicated and sorted as a lookup's, with no lookup: not even while an
// earlier lookup is still out.
TEST(HostResolver, ATargetFromTheHostsFileAsksNoLookup) {
    FakeLookup fake;
    fake.answer = {"10.0.0.1"};
    // Long enough for the first lookup to be still out when the table below begins.
    fake.delay = 300ms;
    HostResolver resolver(fake.lookup());
    auto outstanding =
        resolver.resolve(HostTarget::parse("slow.example.com"), std::make_shared<Cancellation>());
    // Without this the rows could pass on an idle resolver and would say nothing about an
    // outstanding lookup.
    ASSERT_TRUE(resolver.busy());

    struct Case {
        const char* what;
        QStringList file;
        QStringList expected; // empty: fails with the message
        QString message;
    };
    const Case cases[] = {
        {"duplicates, refused ranges and text order",
         {"10.0.0.2", "10.0.0.10", "10.0.0.2", "169.254.1.1", "0.0.0.0"},
         {"10.0.0.10", "10.0.0.2"},
         {}},
        {"loopback", {"127.0.0.1"}, {"127.0.0.1"}, {}},
        {"only refused addresses", {"0.0.0.0"}, {}, kNoIPv4},
        {"17 usable", numbered("10.1.0.", 17), {}, kTooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A name that needed a lookup would be refused here with the busy message, so each row
        // that resolves also shows that the resolver went by the target's own addresses.
        auto resolving = resolver.resolve(HostTarget::fromHostsFile(QStringLiteral("nas"), c.file),
                                          std::make_shared<Cancellation>());
        if (c.message.isEmpty()) {
            EXPECT_EQ(test::await(resolving), c.expected);
        } else {
            try {
                test::await(resolving);
                ADD_FAILURE() << "resolved";
            } catch (const StateError& error) {
                EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
            }
        }
    }
    auto cancelled = std::make_shared<Cancellation>();
    cancelled->cancel();
    // The cancelled token counts for more than addresses that are already known: the result is
    // empty, not 10.0.0.2.
    auto stopped =
        resolver.resolve(HostTarget::fromHostsFile(QStringLiteral("nas"), {"10.0.0.2"}), cancelled);
    EXPECT_TRUE(test::await(stopped).isEmpty());

    EXPECT_EQ(fake.asked, QStringList{"slow.example.com."}) << "only the qualified name was asked";
    // The first lookup still delivers its own answer, so the targets resolved in between have not
    // disturbed it.
    EXPECT_EQ(test::await(outstanding), QStringList{"10.0.0.1"});
}

TEST(HostResolver, TheHostsFileIsReadForOneName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("hosts")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1 localhost\n10.0.0.5 nas nas.lan\n10.0.0.7 NAS\n");
    file.close();
    const std::tuple<const char*, const char*, QStringList> cases[] = {
        {"hosts", "nas", {"10.0.0.5", "10.0.0.7"}},
        {"hosts", "LOCALHOST", {"127.0.0.1"}},
        {"hosts", "printer", {}},
        {"absent", "nas", {}},
        {".", "nas", {}}, // a folder, not a file
    };
    for (const auto& [hosts, name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::await(HostResolver::hostsFileAddresses(
                      folder.filePath(QString::fromLatin1(hosts)), QString::fromLatin1(name))),
                  expected);
    }
}

TEST(HostResolver, TheSystemLookupDoesNotWaitForTheSharedThreadPool) {
    // The shared pool as on a one-core machine, its one thread busy (a slow
    // snapshot); a literal needs no query, so nothing leaves the machine.
    std::optional<test::StuckSharedPool> shared(std::in_place);
    auto asking = HostResolver::systemLookup(QStringLiteral("127.0.0.1"));
    std::optional<QStringList> answer;
    auto watching = [](QCoro::Task<QStringList>& task,
                       std::optional<QStringList>& into) -> QCoro::Task<void> {
        into = co_await task;
    }(asking, answer);
    // An EXPECT, so that a failure here still goes on to the reset below and lets the lookup end
    // while its locals exist.
    EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 2000));
    shared.reset(); // a lookup that did wait for the shared pool ends now
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringList{"127.0.0.1"});
}

// The timeline, in milliseconds: the lookup starts at 0, its caller gives up at about 5000, a
// second name is refused at 5500, the lookup itself ends at about 6000, and a name is accepted
// again at 6500.
TEST(HostResolver, ASlowLookupTimesOutButStaysBusyUntilItEnds) {
    FakeLookup fake;
    fake.answer = {"10.0.0.1"};
    fake.delay = 6000ms;
    HostResolver resolver(fake.lookup());
    QElapsedTimer clock;
    clock.start();
    auto first =
        resolver.resolve(HostTarget::parse("slow.example.com"), std::make_shared<Cancellation>());
    // Meant for the third lookup; the first has already taken its 6000 ms.
    fake.delay = 5ms;
    EXPECT_THROW(test::await(first), TimeoutError);
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_LT(clock.elapsed(), 5500);
    EXPECT_TRUE(resolver.busy());

    // Moves on to 5500 ms, halfway between the timeout and the end of the first lookup, so the
    // refusal is tested while that lookup is surely still out.
    QTest::qWait(static_cast<int>(5500 - clock.elapsed()));
    auto second =
        resolver.resolve(HostTarget::parse("other.example.com"), std::make_shared<Cancellation>());
    try {
        test::await(second);
        ADD_FAILURE() << "a second lookup started while the first was out";
    } catch (const StateError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), kBusy);
    }
    auto literal =
        resolver.resolve(HostTarget::parse("10.0.0.5"), std::make_shared<Cancellation>());
    EXPECT_EQ(test::await(literal), QStringList{"10.0.0.5"}) << "an address needs no lookup";

    // By 6500 ms the abandoned lookup has been over for about half a second, and with it the
    // reason to refuse new names.
    QTest::qWait(static_cast<int>(6500 - clock.elapsed()));
    EXPECT_FALSE(resolver.busy());
    auto third =
        resolver.resolve(HostTarget::parse("other.example.com"), std::make_shared<Cancellation>());
    EXPECT_EQ(test::await(third), QStringList{"10.0.0.1"});
    // Two names for three requests: the refused one did not get as far as the lookup.
    EXPECT_EQ(fake.asked, (QStringList{"slow.example.com.", "other.example.com."}));
}

// A probe client that answers each echo from a script and records when each
// echo started and ended. An echo ends early when its token is cancelled.
struct FakeProbe {
    struct Echo {
        std::chrono::milliseconds delay = 5ms;
        std::optional<ScanRow> row; // nothing: the echo fails
        bool cancelDuring = false;  // the token is cancelled halfway
    };
    // Steps are used in the order in which echoes start. An echo beyond the end of the script gets
    // a plain reply without a time.
    std::vector<Echo> script;
    QElapsedTimer clock;
    // Start and end of each echo in nanoseconds on the clock above. The end is -1 while the echo
    // is out, and the number of entries is the number of echoes started.
    std::vector<std::pair<qint64, qint64>> spans;
    int cancelActions = 0;
    // Counts the echoes that ran to their end, those that then fail included.
    int finished = 0;

    FakeProbe() { clock.start(); }

    // Not a coroutine itself: the closure may be gone before an echo ends.
    ProbeClient client() {
        return [this](QString ip, std::shared_ptr<Cancellation> token) {
            return echo(this, std::move(ip), std::move(token));
        };
    }

    // The fake, the address and the token are parameters, so they are kept in the coroutine's own
    // frame and do not depend on the closure that made the call.
    static QCoro::Task<ScanRow> echo(FakeProbe* self, QString ip,
                                     std::shared_ptr<Cancellation> token) {
        const std::size_t index = self->spans.size();
        const Echo step = index < self->script.size()
                              ? self->script[index]
                              : Echo{.row = ScanRow(ip, ProbeStatus::IcmpReply)};
        self->spans.emplace_back(self->clock.nsecsElapsed(), -1);
        // Shared with the cancel action below, which the token may keep longer than this echo
        // lasts; the timer must still exist when the action starts it.
        auto done = std::make_shared<QTimer>();
        done->setSingleShot(true);
        // Restarting the timer with 0 ends the wait on the next turn of the event loop. Nothing
        // here takes the action back when the echo ends, so a later cancel may also run the
        // actions of earlier echoes.
        token->add([self, done] {
            ++self->cancelActions;
            done->start(0);
        });
        if (step.cancelDuring)
            QTimer::singleShot(step.delay / 2, [token] { token->cancel(); });
        done->start(step.delay);
        co_await *done;
        // Goes through the index because a later echo may have made the vector grow, which would
        // leave a reference to the entry dangling.
        self->spans[index].second = self->clock.nsecsElapsed();
        ++self->finished;
        if (!step.row)
            throw std::runtime_error("unreadable answer");
        // A cancelled echo still returns its scripted row, so leaving that row out is up to
        // pingHost.
        co_return *step.row;
    }
};

ScanRow reply(double rtt) {
    return ScanRow(QStringLiteral("10.0.0.9"), ProbeStatus::IcmpReply, {.rttMs = rtt});
}

// Runs to the end before returning, which keeps the reference to rows in the callback valid. An
// echo that was cut off may outlast the run, though, and it still writes to the probe.
std::vector<ScanRow> ping(FakeProbe& probe, int count, std::shared_ptr<Cancellation> token) {
    std::vector<ScanRow> rows;
    auto run = pingHost(probe.client(), QStringLiteral("10.0.0.9"), count, std::move(token),
                        [&](ScanRow row) { rows.push_back(std::move(row)); });
    test::await(run);
    return rows;
}

TEST(PingHost, EchoesOneAfterAnotherWithAPauseBetween) {
    for (const int count : {1, 4}) {
        SCOPED_TRACE(count);
        FakeProbe probe;
        // Four different outcomes in a row: a reply, an echo that throws, a slow reply and a
        // silence. The run must go on after the exception and after the pauses; with a count of 1
        // just the first step is used.
        probe.script = {{.row = reply(1.0)},
                        {.row = std::nullopt},
                        {.delay = 30ms, .row = reply(3.0)},
                        {.row = ScanRow("10.0.0.9", ProbeStatus::NoIcmpResponse)}};
        auto token = std::make_shared<Cancellation>();
        const auto rows = ping(probe, count, token);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
        ASSERT_EQ(probe.spans.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(rows[0].rttMs(), 1.0);
        if (count == 4) {
            EXPECT_EQ(rows[1].status(), ProbeStatus::ProbeError) << "a failing echo becomes a row";
            EXPECT_EQ(rows[1].ip(), QStringLiteral("10.0.0.9"));
            EXPECT_EQ(rows[1].probe(), kIcmpEcho);
            EXPECT_FALSE(rows[1].rttMs().has_value());
            EXPECT_EQ(rows[2].rttMs(), 3.0);
            EXPECT_EQ(rows[3].status(), ProbeStatus::NoIcmpResponse);
        }
        // The pause is measured from the end of one echo to the start of the next, so the 30 ms of
        // the third echo do not count towards its 250 ms. It also applies after the echo that
        // failed.
        for (std::size_t i = 1; i < probe.spans.size(); ++i)
            EXPECT_GE(probe.spans[i].first - probe.spans[i - 1].second, 250'000'000)
                << "pause before echo " << i;
        // A pause after the last echo would add at least 250 ms, so staying below 200 ms shows
        // that there was none.
        if (count == 1) {
            EXPECT_LT(probe.clock.nsecsElapsed() - probe.spans[0].second, 200'000'000)
                << "no pause after the last";
        }
        // A run that ends normally must leave the caller's token as it was.
        EXPECT_FALSE(token->isCancelled());
    }
}

TEST(PingHost, RefusesBadArgumentsBeforeSendingAnything) {
    struct Case {
        const char* ip;
        int count;
        QString message;
    };
    const Case cases[] = {
        {"10.0.0.9", 0, "Use 1–10 echoes"},
        {"10.0.0.9", 11, "Use 1–10 echoes"},
        {"10.0.0.09", 4, "Probe target must be canonical numeric IPv4."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        FakeProbe probe;
        // This call stands outside the try block, so the refusal has to arrive through the
        // returned task when it is awaited.
        auto run = pingHost(probe.client(), QString::fromLatin1(c.ip), c.count,
                            std::make_shared<Cancellation>(), [](const ScanRow&) {});
        try {
            test::await(run);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), c.message);
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        }
        // The fake adds a span as soon as an echo starts, so an empty list means that the client
        // was not called at all.
        EXPECT_TRUE(probe.spans.empty());
    }
}

TEST(PingHost, ACancelDuringAnEchoDropsItsRowAndEndsTheRun) {
    FakeProbe probe;
    // The third step cancels the token after 20 of its 40 ms. Two of the five requested echoes
    // leave a row: the third was sent but its row is dropped, and the last two are not sent.
    probe.script = {{.row = reply(1.0)},
                    {.row = reply(2.0)},
                    {.delay = 40ms, .row = reply(3.0), .cancelDuring = true}};
    auto token = std::make_shared<Cancellation>();
    const auto rows = ping(probe, 5, token);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].rttMs(), 2.0);
    EXPECT_EQ(probe.spans.size(), 3u) << "no echo after the cancel";
    EXPECT_TRUE(token->isCancelled());
}

TEST(PingHost, AnEchoPastItsDeadlineCancelsTheRun) {
    FakeProbe probe;
    // The second echo would take a minute; the run has to end it after five seconds and must not
    // send the third.
    probe.script = {{.row = reply(1.0)}, {.delay = 60000ms, .row = reply(2.0)}};
    auto token = std::make_shared<Cancellation>();
    const auto rows = ping(probe, 3, token);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(token->isCancelled());
    EXPECT_EQ(probe.spans.size(), 2u);
    // Counted from the start of the second echo, so the first echo and the pause after it do not
    // blur the limit.
    const qint64 waitedMs = (probe.clock.nsecsElapsed() - probe.spans[1].first) / 1'000'000;
    EXPECT_GE(waitedMs, 5000);
    EXPECT_LT(waitedMs, 5500);
    EXPECT_GE(probe.cancelActions, 1) << "the probe client's cancel action ran";
    // The run may return before the cancelled echo has finished. That echo still writes to the
    // probe, so the test waits for it before the probe goes out of scope.
    ASSERT_TRUE(test::waitUntil([&] { return probe.finished == 2; }));
}

TEST(PingStats, Figures) {
    const auto row = [](ProbeStatus status, std::optional<double> rtt = std::nullopt) {
        return ScanRow("10.0.0.9", status, {.rttMs = rtt});
    };
    const ScanRow error = row(ProbeStatus::DeadlineExceeded);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<ScanRow> rows;
        std::vector<double> times;
        std::optional<double> avg;
        int replies, missed, errors;
        std::optional<double> loss;
    };
    // Loss is missed / (replies + missed): three replies and one silence give 25 percent, with the
    // two errors left out, and without a reply or a silence there is no figure. A reply whose time
    // is missing or unusable still counts as a reply, which gives 6 replies but 2 times, and a
    // loss of 1 in 7, in the row of odd times.
    const Case cases[] = {
        {"no rows", {}, {}, {}, 0, 0, 0, {}},
        {"unsorted times and a reply without one",
         {row(ProbeStatus::IcmpReply, 3.0), row(ProbeStatus::IcmpReply, 1.0),
          row(ProbeStatus::IcmpReply, 2.0), row(ProbeStatus::IcmpReply)},
         {1.0, 2.0, 3.0},
         2.0,
         4,
         0,
         0,
         0.0},
        {"one silent echo", {row(ProbeStatus::NoIcmpResponse)}, {}, {}, 0, 1, 0, 100.0},
        {"errors count neither as sent nor lost",
         {row(ProbeStatus::IcmpReply, 1.2), row(ProbeStatus::IcmpReply, 1.7),
          row(ProbeStatus::IcmpReply, 3.1), row(ProbeStatus::NoIcmpResponse), error,
          row(ProbeStatus::ProbeError)},
         {1.2, 1.7, 3.1},
         2.0,
         3,
         1,
         2,
         25.0},
        {"errors alone", {error, error}, {}, {}, 0, 0, 2, {}},
        {"times outside 0..4000 or not finite, and cancelled or silent rows with a time",
         {row(ProbeStatus::IcmpReply, 4000.5), row(ProbeStatus::IcmpReply, -0.1),
          row(ProbeStatus::IcmpReply, nan), row(ProbeStatus::IcmpReply, inf),
          row(ProbeStatus::IcmpReply, 4000.0), row(ProbeStatus::IcmpReply, 0.0),
          row(ProbeStatus::Cancelled, 5.0), row(ProbeStatus::NoIcmpResponse, 6.0)},
         {0.0, 4000.0},
         2000.0,
         6,
         1,
         0,
         100.0 / 7.0},
        {"one in three lost",
         {row(ProbeStatus::IcmpReply, 1.0), row(ProbeStatus::IcmpReply, 1.0),
          row(ProbeStatus::NoIcmpResponse)},
         {1.0, 1.0},
         1.0,
         2,
         1,
         0,
         100.0 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PingStats stats(c.rows);
        EXPECT_EQ(stats.times(), c.times);
        // The expected times are in ascending order, so the first and last are the minimum and
        // maximum, and an empty list means that there is neither.
        EXPECT_EQ(stats.min(), c.times.empty() ? std::nullopt : std::optional(c.times.front()));
        EXPECT_EQ(stats.max(), c.times.empty() ? std::nullopt : std::optional(c.times.back()));
        ASSERT_EQ(stats.avg().has_value(), c.avg.has_value());
        if (c.avg) {
            EXPECT_DOUBLE_EQ(*stats.avg(), *c.avg);
        }
        EXPECT_EQ(stats.replies(), c.replies);
        EXPECT_EQ(stats.missed(), c.missed);
        EXPECT_EQ(stats.errors(), c.errors);
        ASSERT_EQ(stats.lossPercent().has_value(), c.loss.has_value());
        if (c.loss) {
            EXPECT_DOUBLE_EQ(*stats.lossPercent(), *c.loss);
        }
    }
}

TEST(PingStats, ReadsTheCallersListAsItIsNow) {
    std::vector<ScanRow> rows;
    // Built on an empty list and read again after a row was added: the object looks at the
    // caller's vector and holds no copy of the rows, so the vector must outlive it.
    const PingStats stats(rows);
    EXPECT_FALSE(stats.lossPercent().has_value());
    rows.emplace_back("10.0.0.9", ProbeStatus::NoIcmpResponse);
    EXPECT_EQ(stats.lossPercent(), 100.0);
}

} // namespace
