/*
 * Checks how values, calls and answers cross a channel, first as plain bytes and then through a
 * live messenger. The codec tests hand values and raw bytes straight to the encode and decode
 * functions: encoding refuses a value by throwing std::invalid_argument, while decoding reports
 * bad bytes through an empty optional or the Undecodable kind. The fixture tests set a handler,
 * send a call and wait for the answer, which does not arrive before the call returns. The last
 * test destroys the messenger while calls are still waiting and expects them to end with
 * NoHandler.
 */
#include "platform/channel_codec.h"
#include "platform/method_channel.h"
#include "test_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QTimer>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <limits>
#include <memory>
#include <vector>

using namespace vx;
using namespace std::chrono_literals;

namespace {

// Wraps the integer 1 in one single-element array per level: nested(0) is 1 and nested(2) is
// [[1]]. The number inside adds no level, so nested(kMaxChannelDepth) is the deepest value the
// codec takes and one more array makes it refuse.
QCborValue nested(int depth) {
    QCborValue value = 1;
    for (int i = 0; i < depth; ++i)
        value = QCborArray{value};
    return value;
}

// The cases sit at the edges: both ends of qint64, a fraction with no exact binary form, empty and
// non-ASCII text, an empty map inside an array, and nesting right at the limit.
TEST(ChannelCodec, EveryValueKindSurvivesTheRoundTrip) {
    const QCborValue cases[] = {
        QCborValue(nullptr),
        QCborValue(true),
        QCborValue(false),
        QCborValue(qint64{0}),
        QCborValue(std::numeric_limits<qint64>::min()),
        QCborValue(std::numeric_limits<qint64>::max()),
        QCborValue(1.0),
        QCborValue(0.1),
        QCborValue(-1.5e300),
        QCborValue(QStringLiteral("")),
        QCborValue(QStringLiteral("Cancelled — partial results")),
        QCborValue(QCborArray{1, QStringLiteral("two"), 3.0, nullptr}),
        QCborValue(QCborMap{{QStringLiteral("status"), QStringLiteral("ICMP reply")},
                            {QStringLiteral("rttMs"), 0.25},
                            {QStringLiteral("list"), QCborArray{QCborMap{}}}}),
        nested(kMaxChannelDepth),
    };
    for (const QCborValue& value : cases) {
        const auto decoded = decodeChannelValue(encodeChannelValue(value));
        ASSERT_TRUE(decoded.has_value()) << value.toDiagnosticNotation().toStdString();
        EXPECT_EQ(*decoded, value) << value.toDiagnosticNotation().toStdString();
        EXPECT_EQ(decoded->type(), value.type()) << "1.0 must stay a real, 1 an integer";
    }
}

// Each case is a value CBOR itself can express, so the refusal has to come from the channel's
// narrower rules and not from the CBOR parser. The array case shows that elements are checked too,
// not just the outermost value.
TEST(ChannelCodec, ValuesOutsideTheChannelSetAreRefused) {
    const QCborValue cases[] = {
        QCborValue(QByteArray("bytes")),
        QCborValue(QCborSimpleType::Undefined),
        QCborValue(QCborKnownTags::DateTimeString, QStringLiteral("2026-01-01")),
        QCborValue(QCborMap{{1, QStringLiteral("integer key")}}),
        QCborValue(QCborArray{QByteArray("nested bytes")}),
        nested(kMaxChannelDepth + 1),
    };
    for (const QCborValue& value : cases) {
        EXPECT_FALSE(isChannelValue(value)) << value.toDiagnosticNotation().toStdString();
        EXPECT_THROW(encodeChannelValue(value), std::invalid_argument);
        // toCbor() goes round the channel encoder and its check, so the decoder has to refuse
        // these values by itself.
        EXPECT_FALSE(decodeChannelValue(value.toCbor()).has_value());
    }
}

TEST(ChannelCodec, MalformedBytesNeverDecode) {
    // Starting from a real envelope leaves the truncated and the trailing-garbage case just one
    // byte away from good input.
    const QByteArray valid =
        encodeMethodResult(MethodResult::success(QCborMap{{QStringLiteral("a"), 1}}));
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("\xff", 1),                                 // break with nothing open
        valid.left(valid.size() - 1),                          // truncated
        valid + QByteArray("\x01", 1),                         // trailing garbage
        QByteArray("\x9b\xff\xff\xff\xff\xff\xff\xff\xff", 9), // absurd array length
        QByteArray("\x7f\x61", 2),                             // unterminated text
        QByteArray(100000, '\x81') + QByteArray("\x01", 1),    // nesting far past the cap
    };
    // The same bytes go to all three decoders, since each is an entry point for input from the
    // other side. The deepest case opens 100,000 arrays, so a decoder that recursed without a
    // limit could run out of stack.
    for (const QByteArray& bytes : cases) {
        // Cuts the hex to 40 digits, the first 20 bytes; the deepest case alone would otherwise
        // print 200,002 digits.
        EXPECT_FALSE(decodeChannelValue(bytes).has_value()) << bytes.toHex().left(40).toStdString();
        EXPECT_FALSE(decodeMethodCall(bytes).has_value());
        EXPECT_EQ(decodeMethodResult(bytes).kind, MethodResult::Kind::Undecodable);
    }
}

TEST(ChannelCodec, EnvelopesRoundTripAndRejectWrongShapes) {
    const auto call = decodeMethodCall(encodeMethodCall(
        {QStringLiteral("probe"), QCborMap{{QStringLiteral("id"), QStringLiteral("7")}}}));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->method, QStringLiteral("probe"));
    EXPECT_EQ(call->argument.toMap().value(QStringLiteral("id")).toString(), QStringLiteral("7"));

    // Every code is the peer's own, also one that reads like a decoding failure.
    for (const char* code : {"invalid", "malformed-reply"}) {
        const MethodResult error = decodeMethodResult(encodeMethodResult(
            MethodResult::error(QString::fromLatin1(code), QStringLiteral("Missing request"))));
        EXPECT_TRUE(error.isError()) << code;
        EXPECT_EQ(error.code, QString::fromLatin1(code));
        EXPECT_EQ(error.message, QStringLiteral("Missing request"));
        // Details that were left out come back as null, not as undefined, which is outside the
        // channel set.
        EXPECT_TRUE(error.details.isNull());
    }
    EXPECT_EQ(decodeMethodResult(encodeMethodResult(MethodResult::notImplemented())).kind,
              MethodResult::Kind::NotImplemented);
    // These two kinds have no form as bytes: they describe what the calling side found, not
    // something a handler replied.
    EXPECT_THROW(encodeMethodResult(MethodResult::noHandler()), std::invalid_argument);
    EXPECT_THROW(encodeMethodResult(MethodResult::undecodable()), std::invalid_argument);

    // Well-formed CBOR of the wrong shape is still malformed.
    const QCborValue wrongShapes[] = {
        QCborArray{},
        QCborArray{0},
        QCborArray{7, 1},
        QCborArray{1, 2, 3, 4},
        QCborArray{QStringLiteral("0"), 1},
        QCborMap{},
    };
    // The accepted shapes are [0, value] and [1, code, message, details]. The cases break them by
    // a missing value, an unknown leading number, integers where code and message need text, a
    // leading "0" as text, and a map in place of the array.
    for (const QCborValue& shape : wrongShapes)
        EXPECT_EQ(decodeMethodResult(shape.toCbor()).kind, MethodResult::Kind::Undecodable);
    EXPECT_FALSE(
        decodeMethodCall(QCborValue(QCborMap{{QStringLiteral("method"), 3}}).toCbor()).has_value());
}

// The nesting limit holds for the value a call or an answer carries; the
// envelope around it does not count, on either side.
TEST(ChannelCodec, TheNestingLimitIsTheSameInsideEveryEnvelope) {
    const QString method = QStringLiteral("m");
    const QString code = QStringLiteral("c");
    const QString message = QStringLiteral("x");
    const QCborMap callEnvelope{{QStringLiteral("method"), method}};
    for (const int depth : {kMaxChannelDepth, kMaxChannelDepth + 1}) {
        SCOPED_TRACE(depth);
        const QCborValue value = nested(depth);
        const bool fits = depth <= kMaxChannelDepth;
        QCborMap call = callEnvelope;
        call.insert(QStringLiteral("argument"), value);
        // Built by hand because the channel encoder would refuse the deeper value. Each envelope
        // adds one level, so a value at the limit makes bytes nested kMaxChannelDepth + 1 deep,
        // and a decoder that counted the envelope would wrongly refuse them.
        const QByteArray asSent[] = {QCborValue(call).toCbor(),
                                     QCborValue(QCborArray{0, value}).toCbor(),
                                     QCborValue(QCborArray{1, code, message, value}).toCbor()};
        EXPECT_EQ(decodeMethodCall(asSent[0]).has_value(), fits);
        EXPECT_EQ(decodeMethodResult(asSent[1]).kind,
                  fits ? MethodResult::Kind::Success : MethodResult::Kind::Undecodable);
        EXPECT_EQ(decodeMethodResult(asSent[2]).kind,
                  fits ? MethodResult::Kind::Error : MethodResult::Kind::Undecodable);
        if (fits) {
            // Compares bytes rather than values, which also fixes the layout: the method key comes
            // before the argument, and an answer starts with 0 or 1.
            EXPECT_EQ(encodeMethodCall({method, value}), asSent[0]);
            EXPECT_EQ(encodeMethodResult(MethodResult::success(value)), asSent[1]);
            EXPECT_EQ(encodeMethodResult(MethodResult::error(code, message, value)), asSent[2]);
            EXPECT_EQ(decodeMethodCall(asSent[0])->argument, value);
            EXPECT_EQ(decodeMethodResult(asSent[1]).value, value);
            EXPECT_EQ(decodeMethodResult(asSent[2]).details, value);
        } else {
            EXPECT_THROW(encodeMethodCall({method, value}), std::invalid_argument);
            EXPECT_THROW(encodeMethodResult(MethodResult::success(value)), std::invalid_argument);
            EXPECT_THROW(encodeMethodResult(MethodResult::error(code, message, value)),
                         std::invalid_argument);
        }
    }
}

class MethodChannelTest : public ::testing::Test {
  protected:
    // Declared before the channel, which takes its address: members are destroyed in reverse
    // order, so the messenger outlives the channel.
    BinaryMessenger messenger;
    MethodChannel channel{&messenger, QStringLiteral("test/channel")};

    // Makes a blocking call out of an asynchronous one by waiting until the callback has filled
    // the result. If no answer comes, the expectation records the failure and the NoHandler
    // fallback merely gives the test something to go on with. The default argument is an undefined
    // value, which here stands for no argument although the codec refuses undefined elsewhere.
    MethodResult invoke(const QString& method, const QCborValue& argument = {}) {
        std::optional<MethodResult> result;
        channel.invokeMethod(method, argument, [&](MethodResult r) { result = std::move(r); });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(MethodResult::noHandler());
    }
};

TEST_F(MethodChannelTest, EachKindOfAnswerReachesTheCaller) {
    channel.setMethodCallHandler(
        [](const MethodCall& call, const MethodChannel::ResultCallback& answer) {
            if (call.method == QStringLiteral("echo"))
                answer(MethodResult::success(call.argument));
            else if (call.method == QStringLiteral("fail"))
                answer(MethodResult::error(QStringLiteral("invalid"),
                                           QStringLiteral("Invalid request"), QCborValue(42)));
            else
                answer(MethodResult::notImplemented());
        });
    const QCborMap argument{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")}};
    const MethodResult echoed = invoke(QStringLiteral("echo"), argument);
    EXPECT_TRUE(echoed.isSuccess());
    EXPECT_EQ(echoed.value, QCborValue(argument));

    const MethodResult failed = invoke(QStringLiteral("fail"));
    EXPECT_TRUE(failed.isError());
    EXPECT_EQ(failed.message, QStringLiteral("Invalid request"));
    EXPECT_EQ(failed.details, QCborValue(42));

    // NotImplemented comes from a handler that ran and declined the method; a channel without a
    // handler gives NoHandler.
    EXPECT_EQ(invoke(QStringLiteral("other")).kind, MethodResult::Kind::NotImplemented);
}

// The value is encoded twice, as the argument and again as the answer, so a limit that counted
// either envelope would fail here.
TEST_F(MethodChannelTest, AValueNestedToTheLimitCrossesBothWays) {
    channel.setMethodCallHandler(
        [](const MethodCall& call, const MethodChannel::ResultCallback& answer) {
            answer(MethodResult::success(call.argument));
        });
    const MethodResult echoed = invoke(QStringLiteral("echo"), nested(kMaxChannelDepth));
    EXPECT_TRUE(echoed.isSuccess());
    EXPECT_EQ(echoed.value, nested(kMaxChannelDepth));
}

TEST_F(MethodChannelTest, AHandlersAnswerThatCannotCrossEndsTheCallWithAnError) {
    // Covers a value too deep, a type outside the channel set, an error whose details are too
    // deep, and a kind that has no form as bytes.
    const MethodResult cases[] = {
        MethodResult::success(nested(kMaxChannelDepth + 1)),
        MethodResult::success(QCborValue(QByteArray("bytes"))),
        MethodResult::error(QStringLiteral("invalid"), QStringLiteral("x"),
                            nested(kMaxChannelDepth + 1)),
        MethodResult::noHandler(),
    };
    for (const MethodResult& unsendable : cases) {
        SCOPED_TRACE(unsendable.value.toDiagnosticNotation().left(40).toStdString());
        // Answered both inside the handler and later from the event loop.
        for (const bool later : {false, true}) {
            // Set anew on each turn, because the handler refers to this turn's loop variables.
            channel.setMethodCallHandler([&](const MethodCall&,
                                             const MethodChannel::ResultCallback& answer) {
                // The timer runs after the handler has returned, so it takes copies of the
                // callback and the answer. The messenger is its context object, so the timer does
                // not fire once the messenger is gone.
                if (later)
                    QTimer::singleShot(0, &messenger, [answer, unsendable] { answer(unsendable); });
                else
                    answer(unsendable);
            });
            const MethodResult result = invoke(QStringLiteral("m"));
            EXPECT_TRUE(result.isError());
            // The substitute code replaces the handler's own too: the third case answers with
            // "invalid", yet the caller sees this one.
            EXPECT_EQ(result.code, QString::fromLatin1(kUnencodableReplyCode));
        }
    }
}

TEST_F(MethodChannelTest, NoHandlerIsDistinctFromAnErrorReply) {
    EXPECT_EQ(invoke(QStringLiteral("probe")).kind, MethodResult::Kind::NoHandler);
    channel.setMethodCallHandler(
        [](const MethodCall&, const MethodChannel::ResultCallback& answer) {
            answer(MethodResult::error(QStringLiteral("x"), QStringLiteral("y")));
        });
    EXPECT_EQ(invoke(QStringLiteral("probe")).kind, MethodResult::Kind::Error);
    // An empty callback takes the handler away again, and the channel is back in its first state.
    channel.setMethodCallHandler({});
    EXPECT_EQ(invoke(QStringLiteral("probe")).kind, MethodResult::Kind::NoHandler);
}

TEST_F(MethodChannelTest, AnswersNeverArriveInsideTheCallOrTheHandler) {
    bool insideHandler = false;
    bool answeredInsideHandler = false;
    bool handlerRanInsideInvoke = false;
    bool insideInvoke = false;
    channel.setMethodCallHandler(
        [&](const MethodCall&, const MethodChannel::ResultCallback& answer) {
            handlerRanInsideInvoke = insideInvoke;
            insideHandler = true;
            answer(MethodResult::success(1)); // answered synchronously by the handler
            answer(MethodResult::success(2)); // a second answer is ignored
            insideHandler = false;
        });
    int answers = 0;
    std::optional<MethodResult> result;
    insideInvoke = true;
    channel.invokeMethod(QStringLiteral("m"), {}, [&](const MethodResult& r) {
        // Once true, the flag stays true, so a later answer cannot hide an early one.
        answeredInsideHandler = answeredInsideHandler || insideHandler;
        ++answers;
        result = r;
    });
    insideInvoke = false;
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    // Leaves time for a wrongly forwarded second answer to arrive before the answers are counted.
    QTest::qWait(20);
    EXPECT_FALSE(handlerRanInsideInvoke);
    EXPECT_FALSE(answeredInsideHandler);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(result->value, QCborValue(1));
}

TEST_F(MethodChannelTest, AnswersFromAnotherThreadArriveOnTheCallersThread) {
    channel.setMethodCallHandler([](const MethodCall&,
                                    const MethodChannel::ResultCallback& answer) {
        // The thread can outlive the handler's call, so it holds its own copy of the callback.
        std::thread([answer] { answer(MethodResult::success(QStringLiteral("late"))); }).detach();
    });
    QThread* answeredOn = nullptr;
    channel.invokeMethod(QStringLiteral("m"), {},
                         [&](const MethodResult&) { answeredOn = QThread::currentThread(); });
    ASSERT_TRUE(test::waitUntil([&] { return answeredOn != nullptr; }));
    EXPECT_EQ(answeredOn, QThread::currentThread());
}

TEST_F(MethodChannelTest, UndecodableCallsAreAnsweredWithAnError) {
    channel.setMethodCallHandler(
        [](const MethodCall&, const MethodChannel::ResultCallback& answer) {
            answer(MethodResult::success(1));
        });
    // The reply is itself optional, so a separate flag tells an empty reply from one that has not
    // come yet.
    std::optional<QByteArray> reply;
    bool replied = false;
    // Goes to the messenger directly, as the channel would only send well-formed calls. The length
    // is given because the second byte is zero, where a C string would end.
    messenger.send(channel.name(), QByteArray("\xff\x00garbage", 9),
                   [&](std::optional<QByteArray> r) {
                       reply = std::move(r);
                       replied = true;
                   });
    ASSERT_TRUE(test::waitUntil([&] { return replied; }));
    ASSERT_TRUE(reply.has_value());
    const MethodResult result = decodeMethodResult(*reply);
    EXPECT_TRUE(result.isError());
    EXPECT_EQ(result.code, QString::fromLatin1(kMalformedCallCode));
}

TEST_F(MethodChannelTest, AnAwaitedCallEndsAtItsDeadlineAndDropsTheLateAnswer) {
    MethodChannel::ResultCallback held;
    channel.setMethodCallHandler([&](const MethodCall&, MethodChannel::ResultCallback answer) {
        held = std::move(answer); // never answered in time
    });
    QElapsedTimer clock;
    // Started before the call, so the measured time covers the whole wait.
    clock.start();
    // An expired deadline gives an empty optional, which sets it apart from every kind of answer,
    // errors included.
    const auto result = QCoro::waitFor(channel.call(QStringLiteral("slow"), {}, 100ms));
    EXPECT_FALSE(result.has_value());
    EXPECT_GE(clock.elapsed(), 100) << "never before the deadline";
    ASSERT_TRUE(held);
    held(MethodResult::success(1)); // too late: must not crash or resume anything
    QTest::qWait(20);

    channel.setMethodCallHandler(
        [](const MethodCall&, const MethodChannel::ResultCallback& answer) {
            answer(MethodResult::success(QStringLiteral("quick")));
        });
    // Shows that a call which ran out of time, and its late answer, leave the channel usable.
    const auto quick = QCoro::waitFor(channel.call(QStringLiteral("quick"), {}, 1000ms));
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->value, QCborValue(QStringLiteral("quick")));
}

TEST_F(MethodChannelTest, AnArgumentOutsideTheChannelSetIsMisuse) {
    // The exception leaves invokeMethod itself, so the mistake surfaces at the caller and no
    // callback is needed.
    EXPECT_THROW(channel.invokeMethod(QStringLiteral("m"), QCborValue(QByteArray("x")), {}),
                 std::invalid_argument);
}

TEST(MessengerEnd, EveryWaitingAnswerEndsWhenTheMessengerGoes) {
    // Fails while the answers still to come die with the messenger unsent:
    // their callers, and the tasks that await them, then wait for ever.
    auto messenger = std::make_unique<BinaryMessenger>();
    MethodChannel channel(messenger.get(), QStringLiteral("test/channel"));
    std::vector<MethodChannel::ResultCallback> held; // answered by nobody
    channel.setMethodCallHandler([&](const MethodCall&, MethodChannel::ResultCallback answer) {
        held.push_back(std::move(answer));
    });
    std::optional<MethodResult> delivered, queued, askedWhileEnding;
    channel.invokeMethod(QStringLiteral("m"), {},
                         [&](MethodResult r) { delivered = std::move(r); });
    // The long deadline keeps a timeout from being what ends this task.
    auto awaited = channel.call(QStringLiteral("m"), {}, 60s);
    // Both calls must have reached the handler first. The next one is sent after this wait, and no
    // event loop turn follows, so it is still queued when the messenger goes.
    ASSERT_TRUE(test::waitUntil([&] { return held.size() == 2; }));
    // Not yet delivered to the handler; its end asks again.
    channel.invokeMethod(QStringLiteral("m"), {}, [&](MethodResult r) {
        queued = std::move(r);
        channel.invokeMethod(QStringLiteral("m"), {},
                             [&](MethodResult again) { askedWhileEnding = std::move(again); });
    });

    messenger.reset(); // and no turn of the event loop after it
    for (const auto* answer : {&delivered, &queued, &askedWhileEnding}) {
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ((*answer)->kind, MethodResult::Kind::NoHandler);
    }
    // Checked before waitFor, which turns the event loop and could hide a task that finished too
    // late.
    ASSERT_TRUE(awaited.isReady()) << "the awaiting task ran to its end";
    const std::optional<MethodResult> ended = QCoro::waitFor(awaited);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->kind, MethodResult::Kind::NoHandler);
    for (const auto& answer : held)
        answer(MethodResult::success(1)); // to nobody now: must not crash
    // Lets anything these late answers may have posted run while the variables the callbacks refer
    // to still exist.
    QTest::qWait(20);
}

} // namespace
