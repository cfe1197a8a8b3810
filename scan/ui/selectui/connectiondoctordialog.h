#pragma once
// ConnectionDoctorDialog: runs the connection checks on one port (or address) and shows
// their result as text the user can select and copy. The checks run on a thread of their
// own (they take a few seconds); the dialog waits for that thread before it goes.
// GUI thread only.
#include <QDialog>
#include <QString>

#include "doctor/connection_doctor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QThread;

class ConnectionDoctorDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionDoctorDialog(const cloudwend::doctor::Request& request, QWidget* parent = nullptr);
    ~ConnectionDoctorDialog() override;

    // Starts the checks; the text shows the result when they end (finished() then fires).
    void start();
    bool isRunning() const;
    QString reportText() const;

    // Text of the start-up dialog's button that opens this dialog.
    static QString buttonText();

signals:
    void checksFinished();

private slots:
    void onChecksDone();
    void copyReport();

private:
    cloudwend::doctor::Request request_;
    cloudwend::doctor::Report report_;
    QThread* worker_ = nullptr;
    QLabel* summary_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
