// The floor for monitoring: the least a Qt window that shows a changing
// level twice a second costs. One line edit, the size and face of the
// program's level field, whose text changes every 500 ms. Runs until killed.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("floor");
    window.setFixedSize(292, 271);
    auto *level = new QLineEdit("0", &window);
    level->setGeometry(16, 16, 209, 45);
    QFont face("DejaVu Sans Condensed");
    face.setPointSizeF(24);
    face.setBold(true);
    level->setFont(face);

    const QString readings[] = {"25 dB(A)", "27 dB(A)"};
    int next = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        level->setText(readings[next]);
        next = 1 - next;
    });
    tick.start(500);
    window.show();
    return app.exec();
}
