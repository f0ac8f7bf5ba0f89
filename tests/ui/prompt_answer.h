#pragma once
// Answers the window's modal questions from a test: no test may block on a message box.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace quillstead::testing {

// Answers the next message box named `box` by clicking its button `button` as soon as it shows,
// and records what it asked. Any other question, or one still open after ten seconds, is closed,
// so no test can hang on a modal question.
class PromptAnswer : public QObject {
public:
    PromptAnswer(const char* box, const char* button) : box_(QString::fromLatin1(box)), button_(QString::fromLatin1(button)) {
        connect(&timer_, &QTimer::timeout, this, &PromptAnswer::poll);
        timer_.start(5);
        clock_.start();
    }
    int count = 0;
    QString text;
    QStringList buttons;
    QMessageBox::ButtonRole role{};
    bool destructive = false;

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* question = qobject_cast<QMessageBox*>(w);
            // The error alert does not block; the test looks at it itself.
            if (!question || !question->isVisible() || question->objectName() == QLatin1String("errorAlert")) continue;
            auto* chosen = question->findChild<QPushButton*>(button_);
            if (question->objectName() != box_ || !chosen || clock_.elapsed() > 10000) {
                question->reject();
                continue;
            }
            ++count;
            text = question->text();
            buttons.clear();
            for (QPushButton* b : question->findChildren<QPushButton*>()) buttons << b->text();  // in the order made
            role = question->buttonRole(chosen);
            destructive = chosen->property("destructive").toBool();
            chosen->click();
        }
    }
    QString box_, button_;
    QTimer timer_;
    QElapsedTimer clock_;
};

} // namespace quillstead::testing
