// Answers the message boxes a window opens, as a user would: it watches for the active modal
// widget and presses a button, so no box is ever left waiting. Every box seen is recorded.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class BoxAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : m_Answer(answer)
    {
        connect(&m_Poll, &QTimer::timeout, this, &BoxAnswerer::poll);
        m_Poll.start(20);
    }

    // Called with the box before it is answered, while its own event loop runs.
    std::function<void(QMessageBox *)> m_OnShown;

    QStringList m_Titles;
    QStringList m_Texts;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == m_Last)
            return;
        m_Last = box;
        m_Titles << box->windowTitle();
        m_Texts << box->text();
        if (m_OnShown)
            m_OnShown(box);
        QAbstractButton *button = box->button(m_Answer);
        if (button)
            button->click();
        else
            box->reject();
    }

    QMessageBox::StandardButton m_Answer;
    QPointer<QMessageBox> m_Last;
    QTimer m_Poll;
};
