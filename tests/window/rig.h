// Fakes at the core's boundary and a window wired to them. Every call the
// core makes lands in one journal, so a test sees the order across devices.
#pragma once

#include <chrono>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "form1.h"

// Timer1's interval as built: 500 ms unless a soak build shortened it.
inline constexpr std::chrono::milliseconds kTick{WINDOW_TICK_MS};

struct CallLog {
    QStringList calls;
    QElapsedTimer clock; // runs from before the window's creation
    QList<qint64> pollTimes;

    CallLog() { clock.start(); }

    void add(const QString &call) { calls << call; }
    // The journal without the poll's own traffic.
    QStringList withoutPolls() const {
        QStringList rest;
        for (const QString &call : calls)
            if (call != "SENDBYTE 48" && call != "READBYTE")
                rest << call;
        return rest;
    }
};

class FakeSerial : public SerialLine {
  public:
    explicit FakeSerial(CallLog &journal) : journal_(journal) {}
    int16_t openResult = 1;
    int16_t reading = 210; // at the threshold: the trigger stays put

    int16_t OPENCOM(const std::string &port) override {
        journal_.add("OPENCOM " + QString::fromStdString(port));
        return openResult;
    }
    void CLOSECOM() override { journal_.add("CLOSECOM"); }
    void DTR(int16_t on) override { journal_.add(QString("DTR %1").arg(on)); }
    void RTS(int16_t on) override { journal_.add(QString("RTS %1").arg(on)); }
    int16_t TIMEINIT() override {
        journal_.add("TIMEINIT");
        return 0;
    }
    void SENDBYTE(int16_t value) override { journal_.add(QString("SENDBYTE %1").arg(value)); }
    int16_t READBYTE() override {
        journal_.add("READBYTE");
        journal_.pollTimes << journal_.clock.elapsed();
        return reading;
    }

  private:
    CallLog &journal_;
};

class FakeMedia : public Multimedia {
  public:
    explicit FakeMedia(CallLog &journal) : journal_(journal) {}
    std::chrono::milliseconds playTime{0}; // how long playback holds the thread
    qint64 playEndedAt = -1;

    uint32_t mciSendStringA(const std::string &command, char *, uint32_t, int32_t) override {
        journal_.add(QString::fromStdString(command));
        return 0;
    }
    bool sndPlaySoundA(const std::string &fileName, uint32_t flags) override {
        journal_.add(QString("play %1 %2").arg(QString::fromStdString(fileName)).arg(flags));
        std::this_thread::sleep_for(playTime);
        playEndedAt = journal_.clock.elapsed();
        return true;
    }

  private:
    CallLog &journal_;
};

// Counts how often the core writes Label1, to see a Change fire once.
class CountingForm1 : public Form1 {
  public:
    using Form1::Form1;
    int label1Writes = 0;
    void SetLabel1Caption(const std::string &text) override {
        ++label1Writes;
        Form1::SetLabel1Caption(text);
    }
};

struct Rig {
    CallLog journal;
    FakeSerial serial{journal};
    FakeMedia media{journal};
    SerialMeter meter{serial};
    SystemClock clock;
    CountingForm1 *form;

    // With a record: the core reports what happened to `record`.
    explicit Rig(Journal *record = nullptr)
        : form(record ? new CountingForm1(serial, media, meter, clock, *record)
                      : new CountingForm1(serial, media)) {}
    ~Rig() { delete form; }

    // Load, show, and forget what start-up sent.
    void start() {
        form->Load();
        show();
        journal.calls.clear();
    }
    void show() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }

    template <typename T = QWidget> T *control(const char *name) const {
        T *found = form->findChild<T *>(name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    int polls() const { return int(journal.pollTimes.size()); }
};
