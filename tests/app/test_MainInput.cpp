// Input the user makes while a device action runs: the window stays painted during the
// action's waits but takes no input, so clicks and keys wait in the window system's queue.
// They must be dropped, not handled once the controls are on again. The input is queued
// here as the window system queues it, not sent straight to the widgets.

#include "DeviceWindowFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#if __has_include(<qpa/qwindowsysteminterface.h>)
#include <qpa/qwindowsysteminterface.h>
#define SGD_HAS_WINDOW_SYSTEM_INTERFACE 1
#endif

#ifdef SGD_HAS_WINDOW_SYSTEM_INTERFACE
namespace {

using MainInput = DeviceWindowFixture;

// Queues a left click at `widget`'s centre for the window system to deliver later.
void QueueClick(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    const QPointF local = widget->mapTo(widget->window(), widget->rect().center());
    const QPointF global = widget->mapToGlobal(widget->rect().center());
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons state =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window, local, global, state, Qt::LeftButton, type);
    }
}

void QueueKey(QWidget* window, Qt::Key key, const QString& text) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window->windowHandle(), type, key, Qt::NoModifier, text);
}

int IdentityRequests(const sim::VirtualDetector& det) {
    int n = 0;
    for (const auto& f : det.frames())
        n += f[0] == 0xA0;
    return n;
}

} // namespace

TEST_F(MainInput, DoubleClickOnReadDeviceReadsOnce) {
    TMainForm& form = Shown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The detector answers the handshake after 300 ms; meanwhile the user clicks twice more
    // on Read Device and types into the user ID.
    Det.setFault(0xE2, {sim::FaultKind::Delay, 1, 300, {}});
    form.UserOptIDEdit->setFocus();
    const QString userId = form.UserOptIDEdit->text();
    bool queued = false;
    QTimer::singleShot(50, &form, [&] {
        ASSERT_TRUE(form.ActionRunning());
        QueueClick(form.UserOptReadDeviceBtn);
        QueueClick(form.UserOptReadDeviceBtn);
        QueueKey(&form, Qt::Key_B, QStringLiteral("B"));
        queued = true;
    });

    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    ASSERT_TRUE(queued);
    EXPECT_FALSE(form.ActionRunning());
    // Whatever the event loop still holds is handled now.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    EXPECT_FALSE(form.ActionRunning());
    EXPECT_EQ(IdentityRequests(Det), 1);
    EXPECT_EQ(form.UserOptIDEdit->text(), userId);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
    EXPECT_TRUE(form.UserOptReadDeviceBtn->isEnabled());

    // A click after the action is an action of its own.
    Det.clearFrames();
    QueueClick(form.UserOptReadDeviceBtn);
    QCoreApplication::processEvents();
    EXPECT_EQ(IdentityRequests(Det), 1);
}
#else
TEST(MainInput, DoubleClickOnReadDeviceReadsOnce) {
    GTEST_SKIP() << "Qt's platform interface headers (qt6-base-private-dev) are not installed";
}
#endif
