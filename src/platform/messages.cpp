/*
 * MessageBox first ends any held slider press. While recording, it records the message and returns
 * a queued or default answer; otherwise it shows a modal QMessageBox with Ok or Yes/No. The
 * recording flag, the record and the answer queue are file globals that the Start, Stop, Clear and
 * Queue functions drive.
 */
#include "platform/messages.h"

#include "platform/stdctrls.h"

#include <QApplication>
#include <QMessageBox>
#include <QQueue>
#include <QWidget>

namespace {
bool GRecording = false;
QList<TRecordedMessage> GRecorded;
QQueue<int> GAnswers;

QMessageBox::Icon IconOf(int flags)
{
    // The icon bits are a field of their own (0x70), not independent flags.
    switch (flags & 0x70) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}
}

int MessageBox(QWidget *owner, const QString &text, const QString &caption, int flags)
{
    // A press held on a slider would go on repeating behind the message,
    // whose window then takes the release.
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *slider = qobject_cast<TTrackBar *>(widget))
            slider->StopPress();
    // The low four bits choose the buttons, so MB_YESNO | MB_ICONQUESTION (0x24) gives 0x4 and
    // counts as a question.
    const bool question = (flags & 0xf) == MB_YESNO;
    if (GRecording) {
        GRecorded.append({text, caption, flags});
        if (!question)
            return IDOK;
        // Each question takes one queued answer, in queue order; an empty queue gives IDNO.
        return GAnswers.isEmpty() ? IDNO : GAnswers.dequeue();
    }
    // Both fallbacks can still leave owner null, and the box then has no parent.
    if (!owner) {
        if (QWidget *focus = QApplication::focusWidget())
            owner = focus->window();
        else
            owner = QApplication::activeWindow();
    }
    if (!question) {
        QMessageBox box(IconOf(flags), caption, text, QMessageBox::Ok, owner);
        box.exec();
        return IDOK;
    }
    QMessageBox box(IconOf(flags), caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    // Escape always answers No, whichever button is the default.
    box.setDefaultButton((flags & MB_DEFBUTTON2) ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
}

void StartRecordingMessages()
{
    GRecording = true;
}

void StopRecordingMessages()
{
    GRecording = false;
}

const QList<TRecordedMessage> &RecordedMessages()
{
    return GRecorded;
}

void ClearRecordedMessages()
{
    GRecorded.clear();
    // Unused answers go too, so they cannot answer a later test's questions.
    GAnswers.clear();
}

void QueueMessageAnswer(int answer)
{
    GAnswers.enqueue(answer);
}
