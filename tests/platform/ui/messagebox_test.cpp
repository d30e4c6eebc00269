/*
 * Checks how message boxes are routed. A RecordingBoxes installed with SetBoxes takes each request
 * that Boxes() hands it, and answers from a queue. ScopedRecordingBoxes installs a recorder for
 * one scope, then puts back what was installed before. With nothing installed, each kind of button
 * set answers with its default button.
 */
#include "platform/ui/messagebox.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::ui;

TEST(MessageBoxesTest, RecorderRecordsAndAnswersFromItsQueue) {
    RecordingBoxes rec;
    rec.QueueAnswer(Answer::No);
    rec.QueueAnswer(Answer::Retry);
    SetBoxes(&rec);
    MessageBoxRequest r;
    r.text = "12:database is locked";
    r.caption = "提示";
    r.buttons = Buttons::YesNo;
    r.icon = Icon::Information;
    r.topmost = true;
    r.systemModal = true;
    EXPECT_EQ(Boxes().Show(r), Answer::No);
    EXPECT_EQ(Boxes().Show(MessageBoxRequest{}), Answer::Retry);
    // Queued answers are used once each, in order. When the queue is empty the recorder answers Ok
    // and still records the request, which is why three requests are kept.
    EXPECT_EQ(Boxes().Show(MessageBoxRequest{}), Answer::Ok);  // queue empty
    // Uninstalled before the ASSERTs, because a failing ASSERT returns at once and would leave the
    // recorder installed for later tests.
    SetBoxes(nullptr);

    auto requests = rec.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].text, "12:database is locked");
    EXPECT_EQ(requests[0].caption, "提示");
    EXPECT_EQ(requests[0].buttons, Buttons::YesNo);
    EXPECT_EQ(requests[0].icon, Icon::Information);
    EXPECT_TRUE(requests[0].topmost);
    EXPECT_TRUE(requests[0].systemModal);
    rec.Clear();
    EXPECT_EQ(rec.Count(), 0u);
}

TEST(MessageBoxesTest, ScopedRecorderRestoresThePreviousBoxes) {
    RecordingBoxes outer;
    SetBoxes(&outer);
    {
        ScopedRecordingBoxes inner;
        Boxes().Show(MessageBoxRequest{});
        // Inside the scope the request reaches the inner recorder, not outer.
        EXPECT_EQ(inner.Count(), 1u);
    }
    Boxes().Show(MessageBoxRequest{});
    // outer counts only this second request, which shows that the scoped recorder's destructor
    // made outer current again.
    EXPECT_EQ(outer.Count(), 1u);
    SetBoxes(nullptr);
}

// Without Qt the box goes to standard error and its default button answers.
TEST(MessageBoxesTest, WithoutAWindowSystemTheDefaultButtonAnswers) {
    // Clears any recorder a test left installed, so that Show reaches the fallback.
    SetBoxes(nullptr);
    const std::pair<Buttons, Answer> cases[] = {
        {Buttons::Ok, Answer::Ok},
        {Buttons::OkCancel, Answer::Ok},
        {Buttons::YesNo, Answer::Yes},
        {Buttons::YesNoCancel, Answer::Yes},
        {Buttons::RetryCancel, Answer::Retry},
        {Buttons::AbortRetryIgnore, Answer::Abort},
    };
    for (auto [buttons, answer] : cases) {
        MessageBoxRequest r;
        r.buttons = buttons;
        EXPECT_EQ(Boxes().Show(r), answer);
    }
}

}  // namespace
