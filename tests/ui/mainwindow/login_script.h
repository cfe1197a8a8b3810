#pragma once
// Answers the next password form the way a user would: types into it and presses "Login",
// or closes it. Runs from the event loop of the form's modal exec().
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "settingsdialog/loginform.h"

// close: the form is closed instead of answered. inspect (optional) sees the form first.
inline void answerLoginForm(const QString& password, bool close = false,
                            std::function<void(LoginForm*)> inspect = {}, int triesLeft = 300)
{
    QTimer::singleShot(10, [=] {
        LoginForm* form = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* f = qobject_cast<LoginForm*>(top);
            if (f && f->isVisible()) form = f;
        }
        if (!form) {
            if (triesLeft > 0) answerLoginForm(password, close, inspect, triesLeft - 1);
            return;
        }
        if (inspect) inspect(form);
        if (close) {
            form->reject();
            return;
        }
        form->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(password);
        form->findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
    });
}
