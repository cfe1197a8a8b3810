#pragma once
// Scripted answers for the message seam, and an isolated settings store.
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>

#include "shell/message_seam.h"
#include "startup/startup_settings.h"

struct Script {
    std::deque<cloudwend::seam::Reply> replies;        // handed out in order
    QList<cloudwend::seam::Request> seen;              // every request, in order

    Script()
    {
        cloudwend::seam::setHandler([this](const cloudwend::seam::Request& r) {
            seen << r;
            if (replies.empty()) return cloudwend::seam::Reply{};  // Message: NoButton; inputs: cancelled
            cloudwend::seam::Reply next = replies.front();
            replies.pop_front();
            return next;
        });
    }
    ~Script() { cloudwend::seam::setHandler({}); }

    void button(QMessageBox::StandardButton b)
    {
        cloudwend::seam::Reply r;
        r.button = b;
        replies.push_back(r);
    }
    void text(const QString& t)
    {
        cloudwend::seam::Reply r;
        r.text = t;
        r.ok = true;
        replies.push_back(r);
    }
    void number(int v)
    {
        cloudwend::seam::Reply r;
        r.value = v;
        r.ok = true;
        replies.push_back(r);
    }
    // The three answers of the model box's right-click flow.
    void userEntry(const QString& name, int baud, bool intensity)
    {
        text(name);
        number(baud);
        text(intensity ? QStringLiteral("True") : QStringLiteral("False"));
    }
    QStringList messages() const
    {
        QStringList out;
        for (const auto& r : seen)
            if (r.kind == cloudwend::seam::Kind::Message) out << r.text;
        return out;
    }
};

// Points the per-user settings at a temporary directory and empties the dialog's store.
struct IsolatedStore {
    QTemporaryDir dir;
    IsolatedStore() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path()); }
    static void clear()
    {
        QSettings s(QString::fromLatin1(cloudwend::kSettingsOrganisation),
                    QString::fromLatin1(cloudwend::kSettingsApplication));
        s.clear();
    }
    static void put(const QString& key, const QVariant& value)
    {
        QSettings s(QString::fromLatin1(cloudwend::kSettingsOrganisation),
                    QString::fromLatin1(cloudwend::kSettingsApplication));
        s.setValue(key, value);
    }
};
