// The real program heard through Debian's Orca, as a blind user hears it:
// driven by keys through every job, with what Orca sends to speech read from
// its own log.
#include "orca_session.h"
#include "qt_printers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

// Last: the X11 headers define macros that Qt's and gtest's headers trip over.
#include "reader_session.h"

namespace {

using vx::test::AccessibleNode;
using vx::test::named;
using vx::test::Orca;
using vx::test::ReaderSession;

// What Orca spoke after each key, in order, for the failure messages and for
// the record of the walk.
class Walk {
  public:
    Walk(const ReaderSession& session, Orca& orca) : m_session(session), m_orca(orca) {}
    ~Walk() {
        const QString path = qEnvironmentVariable("VX_ORCA_TRANSCRIPT");
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::WriteOnly)) {
            file.write(m_transcript.toUtf8());
            QFile::remove(path + QStringLiteral(".orca.log"));
            QFile::copy(m_orca.logPath(), path + QStringLiteral(".orca.log"));
        }
    }

    // What Orca spoke from its start until it fell quiet.
    QString start(const QString& expected) { return heard(QStringLiteral("(start)"), 0, expected); }

    // Presses the keys (xdotool's notation, one after another), waits for
    // Orca to speak a string that holds `expected` (when one is given) and to
    // fall quiet, and returns what it spoke meanwhile, one string a line.
    QString press(const QString& keys, const QString& expected = {}, int limit = 20000) {
        const qsizetype from = m_orca.spoken().size();
        if (!keys.isEmpty()) {
            EXPECT_TRUE(m_session.key(keys)) << keys.toStdString();
        }
        return heard(keys, from, expected, limit);
    }

    // Presses the key until the control named so has the focus (as the
    // accessibility bus reports it), and returns what Orca spoke meanwhile.
    QString moveTo(const QString& name, const QString& key = QStringLiteral("Tab")) {
        const qsizetype from = m_orca.spoken().size();
        const bool reached =
            m_session.moveFocus([&](const AccessibleNode& node) { return named(node, name); }, key)
                .has_value();
        EXPECT_TRUE(reached) << key.toStdString() << " never reached " << name.toStdString();
        return heard(key + QStringLiteral(" to ") + name, from, name);
    }

    // Types the text into the focused control.
    QString type(const QString& text, const QString& expected = {}) {
        const qsizetype from = m_orca.spoken().size();
        EXPECT_TRUE(m_session.type(text));
        return heard(QStringLiteral("type ") + text, from, expected);
    }

    const QString& transcript() const { return m_transcript; }

  private:
    QString heard(const QString& what, qsizetype from, const QString& expected, int limit = 20000) {
        if (!expected.isEmpty())
            m_orca.waitForSpeech([&](const QString& text) { return text.contains(expected); }, from,
                                 limit);
        m_orca.waitForQuiet();
        const QStringList spoken = m_orca.spoken().mid(from);
        m_transcript += (what.isEmpty() ? QStringLiteral("(no key)") : what) + u'\n';
        for (const QString& text : spoken)
            m_transcript += QStringLiteral("    \"%1\"\n").arg(text);
        return spoken.join(u'\n');
    }

    const ReaderSession& m_session;
    Orca& m_orca;
    QString m_transcript;
};

// What Orca spoke holds the text.
testing::AssertionResult spoke(const QString& spoken, const QString& text) {
    if (spoken.contains(text))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "Orca did not say \"" << text.toStdString() << "\"; it said:\n"
           << spoken.toStdString();
}

// How often Orca spoke the text.
qsizetype timesSaid(const QString& spoken, const QString& text) {
    return spoken.count(text);
}

TEST(OrcaWalk, EveryJobIsSpokenAsAUserNeedsIt) {
    std::unique_ptr<Orca> orca;
    // Orca runs before the program starts, as on a desktop where it starts
    // with the session: it hears the program's first focus.
    ReaderSession session(QSize(1280, 720), {}, vx::test::Desktop::X11,
                          [&](const QProcessEnvironment& environment) {
                              orca = std::make_unique<Orca>(environment);
                              return orca->failure();
                          });
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    Walk walk(session, *orca);
    SCOPED_TRACE("");

    // At start the first control of the window has the focus, and Orca says so.
    const QString start = walk.start(QStringLiteral("More from Tavrel"));
    EXPECT_TRUE(spoke(start, QStringLiteral("More from Tavrel push button")));

    // The More-from dialog opens with its Close button and closes back.
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Close")),
                      QStringLiteral("Close push button")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Escape"), QStringLiteral("More from Tavrel")),
                      QStringLiteral("More from Tavrel")));

    // Your network: the header says its state once, and its new state when
    // it opens; each value is spoken with its label when it takes the focus,
    // and the arrows read it line by line.
    const QString header = walk.moveTo(QStringLiteral("Your network"));
    EXPECT_TRUE(spoke(header, QStringLiteral("Your network collapsed push button.")));
    EXPECT_EQ(timesSaid(header, QStringLiteral("collapsed")), 1) << header.toStdString();
    const QString opened = walk.press(QStringLiteral("Return"), QStringLiteral("expanded"));
    EXPECT_TRUE(spoke(opened, QStringLiteral("expanded")));
    EXPECT_TRUE(spoke(opened, QStringLiteral("notification Refreshed ")));
    walk.moveTo(QStringLiteral("Refresh local details"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Refreshed")),
                      QStringLiteral("notification Refreshed ")));
    EXPECT_TRUE(spoke(walk.moveTo(QStringLiteral("Selected interface")),
                      QStringLiteral("Selected interface combo box.\nvxnear0 (vxnear0)")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Tab"), QStringLiteral("vxnear0")),
                      QStringLiteral("Interface / state read only text.\nvxnear0 (vxnear0)")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Tab"), QStringLiteral("10.213.0.1/16")),
                      QStringLiteral("Local IP / subnet / mask read only text.\n10.213.0.1/16")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Down"), QStringLiteral("Subnet")),
                      QStringLiteral("Subnet: 10.213.0.0/16")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Up"), QStringLiteral("10.213")),
                      QStringLiteral("10.213.0.1/16")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Tab"), QStringLiteral("Unavailable")),
                      QStringLiteral("Gateway(s) read only text.\nUnavailable")));

    // Ping a Host: Resolve's outcome, the drop-downs' values and their
    // changes by the arrows, the ping's outcome.
    walk.moveTo(QStringLiteral("Ping a Host"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("expanded")),
                      QStringLiteral("expanded")));
    walk.moveTo(QStringLiteral("IP address or FQDN"));
    walk.type(QStringLiteral("10.213.0.10"));
    walk.moveTo(QStringLiteral("Resolve / prepare target"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Selected IP")),
                      QStringLiteral("Selected IP: 10.213.0.10")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Tab"), QStringLiteral("10.213.0.10.")),
                      QStringLiteral("Resolved IPv4 — select one combo box.\n10.213.0.10")));
    const QString echoCount = walk.press(QStringLiteral("Tab"), QStringLiteral("4."));
    EXPECT_TRUE(spoke(echoCount, QStringLiteral("Echo count combo box.\n4.")));
    EXPECT_FALSE(echoCount.contains(QStringLiteral("editable"))) << echoCount.toStdString();
    EXPECT_TRUE(
        spoke(walk.press(QStringLiteral("Down"), QStringLiteral("5")), QStringLiteral("5")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Up"), QStringLiteral("4")), QStringLiteral("4")));
    const QString list = walk.press(QStringLiteral("space"));
    EXPECT_FALSE(list.contains(QStringLiteral("dialog"))) << list.toStdString();
    walk.press(QStringLiteral("Escape"), QStringLiteral("Echo count"));
    walk.moveTo(QStringLiteral("Start ping"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Complete")),
                      QStringLiteral("notification Complete. Completed 4 / 4")));

    // The sweep: the field's value, its selection and deletion, the change
    // Use current subnet makes, a cancelled sweep and one with results.
    const QString detected = QStringLiteral("10.213.0.0/16");
    EXPECT_TRUE(spoke(walk.moveTo(QStringLiteral("IPv4 subnet / CIDR")),
                      QStringLiteral("IPv4 subnet / CIDR text.\n") + detected));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("ctrl+a"), QStringLiteral("selected")),
                      QStringLiteral("entire document selected")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("BackSpace"), QStringLiteral("deleted")),
                      QStringLiteral("Selection deleted.")));
    walk.type(QStringLiteral("10.213.0.0/22"));
    walk.press(QStringLiteral("Tab"), QStringLiteral("Use current subnet"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), detected),
                      QStringLiteral("IPv4 subnet / CIDR: ") + detected));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("shift+Tab"), detected),
                      QStringLiteral("IPv4 subnet / CIDR text.\n") + detected));
    walk.press(QStringLiteral("ctrl+a"));
    walk.type(QStringLiteral("10.213.0.0/22"));
    walk.moveTo(QStringLiteral("Scan subnet"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Cancel")),
                      QStringLiteral("Cancel push button.")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Cancelled")),
                      QStringLiteral("notification Cancelled — partial results")));
    // After the cancelled sweep, Tab past the exports reaches the table's
    // first row, a short sentence without repetition.
    walk.moveTo(QStringLiteral("Share CSV"));
    const QString table = walk.press(QStringLiteral("Tab"), QStringLiteral("10.213.0.1"));
    EXPECT_TRUE(spoke(table, QStringLiteral("Responding devices.\ntable with 4 rows 4 columns")));
    EXPECT_TRUE(spoke(table, QStringLiteral("10.213.0.1, no device name, ICMP reply")));
    EXPECT_FALSE(table.contains(QStringLiteral("Unavailable"))) << table.toStdString();
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Down"), QStringLiteral("10.213.0.10")),
                      QStringLiteral("10.213.0.10, no device name, ICMP reply")));

    // A whole sweep: its end is spoken and gives the focus back to the field.
    walk.moveTo(QStringLiteral("IPv4 subnet / CIDR"), QStringLiteral("shift+Tab"));
    walk.press(QStringLiteral("ctrl+a"));
    walk.type(QStringLiteral("10.213.0.0/24"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Complete"), 120000),
                      QStringLiteral("notification Complete  •  10.213.0.0/24")));

    // Save CSV and Share CSV: each dialog is spoken, and the focus comes back.
    walk.moveTo(QStringLiteral("Save CSV"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("File name")),
                      QStringLiteral("Save CSV dialog")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Escape"), QStringLiteral("Save CSV")),
                      QStringLiteral("Save CSV push button.")));
    walk.moveTo(QStringLiteral("Share CSV"));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Return"), QStringLiteral("Open share menu")),
                      QStringLiteral("Share this CSV? dialog")));
    EXPECT_TRUE(spoke(walk.press(QStringLiteral("Escape"), QStringLiteral("Share CSV")),
                      QStringLiteral("Share CSV push button.")));

    std::cout << walk.transcript().toStdString();
}

} // namespace
