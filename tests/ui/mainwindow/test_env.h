#pragma once
// Shared set-up of the main-window tests: a temporary home for the settings store, and a
// recorder behind the message-box seam that answers every box and keeps its text.
#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>

#include "shell/message_seam.h"

// Points HOME and the XDG folders at a temporary directory before the application starts.
inline QTemporaryDir& isolateSettings()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    return home;
}

struct SeamRecorder {
    QStringList texts;          // every message shown, in order
    QList<cloudwend::seam::Request> requests;
    cloudwend::seam::Reply reply;  // the answer to every request
    SeamRecorder()
    {
        reply.button = QMessageBox::Ok;
        cloudwend::seam::setHandler([this](const cloudwend::seam::Request& r) {
            requests.append(r);
            texts.append(r.text);
            return reply;
        });
    }
    ~SeamRecorder() { cloudwend::seam::setHandler({}); }
    void clear()
    {
        texts.clear();
        requests.clear();
    }
};

#define CLOUDWEND_UI_TEST_MAIN(TestClass)                    \
    int main(int argc, char** argv)                          \
    {                                                        \
        isolateSettings();                                   \
        QApplication app(argc, argv);                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);             \
        TestClass tc;                                        \
        return QTest::qExec(&tc, argc, argv);                \
    }
