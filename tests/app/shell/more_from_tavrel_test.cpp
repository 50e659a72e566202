/*
 * Checks the list of links offered in a dialog and the rule for opening one of them. The list
 * comes from one function and the opening goes through another, which asks a given opener only if
 * the link equals one of the fixed links. A fake opener records the addresses it receives and can
 * accept, refuse or throw, so the tests see both the returned answer and whether the opener was
 * reached.
 */
#include "fake_services.h"
#include "shell/more_from_tavrel.h"

#include "qt_printers.h"
#include <QCoroTask>

#include "test_support.h"

#include <gtest/gtest.h>

using namespace vx;
using test::FakeUrlOpener;

namespace {

TEST(MoreFromTavrel, TheDialogListsFiveEntriesWithTheThirdOnlyInformation) {
    const auto links = tavrelLinksForPlatform();
    // Stops the test on another size, since fixed positions are indexed below.
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[0].label, QStringLiteral("Privacy policy"));
    EXPECT_EQ(links[1].label, QStringLiteral("Lanternfall — Android beta (approved testers)"));
    EXPECT_EQ(links[2].label, QStringLiteral("Lanternfall — iPhone / iOS (coming soon)"));
    EXPECT_FALSE(links[2].url.has_value());
    // Position 2 is left out because it has no address; dereferencing its empty optional would be
    // undefined.
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
        ASSERT_TRUE(links[i].url.has_value());
        const QUrl url(*links[i].url);
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_TRUE(url.host().endsWith(QStringLiteral(".example")))
            << url.toString().toStdString();
    }
}

TEST(MoreFromTavrel, OnlyTheFixedLinksAreEverOpened) {
    const TavrelLink privacy = tavrelFixedLinks()[0];
    // The two booleans are separate because a false answer has two sources: a link turned away
    // before the opener is asked, or an opener that refuses or throws after being asked once.
    struct Case {
        const char* what;
        TavrelLink link;
        FakeUrlOpener::Behaviour behaviour;
        bool expected;
        bool reachesOpener;
    };
    const Case cases[] = {
        {"fixed link, opener accepts", privacy, FakeUrlOpener::Behaviour::Opens, true, true},
        {"fixed link, no browser", privacy, FakeUrlOpener::Behaviour::Refuses, false, true},
        {"fixed link, opener fails", privacy, FakeUrlOpener::Behaviour::Throws, false, true},
        {"known label, foreign address",
         {privacy.label, QStringLiteral("https://attacker.example/")},
         FakeUrlOpener::Behaviour::Opens,
         false,
         false},
        {"foreign label, known address",
         {QStringLiteral("Privacy"), privacy.url},
         FakeUrlOpener::Behaviour::Opens,
         false,
         false},
        {"information only", tavrelLinksForPlatform()[2], FakeUrlOpener::Behaviour::Opens, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new opener for each case starts with an empty record, so the expected count is exactly
        // 1 or 0.
        auto opener = std::make_shared<FakeUrlOpener>();
        opener->behaviour = c.behaviour;
        EXPECT_EQ(test::await(openTavrelLink(c.link, opener)), c.expected);
        EXPECT_EQ(opener->opened.size(), c.reachesOpener ? 1u : 0u);
        if (c.reachesOpener) {
            EXPECT_EQ(opener->opened.front(), QUrl(*privacy.url));
        }
    }
    // Without an opener even a fixed link gives false and does not crash.
    EXPECT_FALSE(test::await(openTavrelLink(privacy, nullptr)));
}

} // namespace
