#pragma once
// Application-wide event filter that lets frameless windows be dragged by any point of
// their surface. A widget opts in with the dynamic property "canMove" = true.
// GUI thread only. The drag state is process-wide: one drag at a time.
#include <QObject>

class AppInit : public QObject {
    Q_OBJECT
public:
    // The single filter object, created on first use and never deleted.
    static AppInit* Instance();
    // Installs the filter on the application object.
    void start();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppInit(QObject* parent = nullptr);
};
