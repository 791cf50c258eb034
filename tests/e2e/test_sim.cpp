// The simulated controller line: the controllers as a pure state machine, then one run of
// the real program on its pseudo-terminal.

#include "link/CommPortDriver.h"
#include "link/FrameLink.h"
#include "link/TurnaroundLine.h"
#include "sim/Control.h"
#include "sim/Controller.h"
#include "sim/Line.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QDateTime kPcNow(QDate(2026, 12, 15), QTime(10, 0, 0));

ByteString Hex(std::string_view text) {
    return HexToBytes(std::string(text) + " ");
}

// A logical command (12 bytes, byte 0 a placeholder) framed for a bus index.
ByteString Frame(std::string_view logical, std::uint8_t bus) {
    return BuildFrame(Hex(logical), bus);
}

std::uint8_t Byte(const ByteString& s, std::size_t i) {
    return static_cast<std::uint8_t>(s.at(i));
}

bool GoodReply(std::string_view r) {
    return r.size() == 14 && Byte(ByteString(r), 0) == 0x55 &&
           XorOf(r.substr(0, 13)) == static_cast<std::uint8_t>(r[13]);
}

// A line with controllers 00AB at bus 1 and 1A2B without an address.
struct SimLine : ::testing::Test {
    Line line{1};
    Controller& a = *line.add(0x00AB);
    Controller& b = *line.add(0x1A2B);
    SimLine() { a.setBusAddress(1); }

    ByteString send(const ByteString& bytes) { return line.receive(bytes, kPcNow, 0); }
    // The 14 reply bytes after the acknowledge; fails the test when the answer is not that.
    ByteString reply(std::string_view logical, std::uint8_t bus = 1) {
        const ByteString out = send(Frame(logical, bus));
        EXPECT_EQ(out.size(), 15u) << BytesToHex(out);
        if (out.size() != 15u)
            return ByteString(14, '\0');
        EXPECT_EQ(Byte(out, 0), kAck);
        const ByteString r = out.substr(1);
        EXPECT_TRUE(GoodReply(r)) << BytesToHex(r);
        return r;
    }
};

TEST_F(SimLine, AddressBroadcastIsTakenOnlyByTheNamedController) {
    // 55 FF 00 00 00 12 34 01 ... : serial 0x1234, bus index 1, no such controller.
    EXPECT_EQ(BytesToHex(Frame("FF 00 00 00 12 34 01 00 00 00 00 00", 0xFF)),
              "55 FF 00 00 00 12 34 01 00 00 00 00 00 8D ");
    EXPECT_EQ(send(Frame("FF 00 00 00 12 34 01 00 00 00 00 00", 0xFF)), "");

    // 1A2B takes bus 1 over from 00AB and acknowledges only.
    EXPECT_EQ(send(BuildFrame(AssignAddressCommand(0x1A2B, 1), 0xFF)),
              ByteString(1, static_cast<char>(kAck)));
    EXPECT_EQ(b.busAddress(), 1);
    EXPECT_EQ(a.busAddress(), 0);

    // Only 1A2B answers at bus 1 now; nobody answers at bus 2 or the unassigned 0.
    const ByteString serial = reply("01 04 01 00 00 00 00 00 08 08 00 00");
    EXPECT_EQ(BytesToHex(serial.substr(0, 9)), "55 01 04 01 00 1A 2B 00 00 ");
    EXPECT_EQ(send(Frame("01 04 01 00 00 00 00 00 08 08 00 00", 2)), "");
    EXPECT_EQ(send(Frame("01 04 01 00 00 00 00 00 08 08 00 00", 0)), "");
}

TEST_F(SimLine, CardsAndDoorSettingsAreWrittenAndReadBack) {
    struct Case {
        const char* write; // logical command
        const char* read;
        const char* data; // reply offsets 5.. after the read
    };
    const Case cases[] = {
        // Card position 5 at 0x0014, most significant byte first.
        {"01 04 02 00 0C 30 39 01 00 14 00 00", "01 04 01 00 00 00 00 00 00 14 00 00",
         "0C 30 39 01 00 "},
        // The last position, 0x07FC; flags other than bit 0 are kept.
        {"01 04 02 00 AB 00 01 03 07 FC 00 00", "01 04 01 00 00 00 00 00 07 FC 00 00",
         "AB 00 01 03 00 "},
        // DUT DOT AT ICS, then options with three zeros: ReadConf gives all five.
        {"01 04 02 00 05 0A 1E 01 08 00 00 00", "01 04 03 00 00 00 00 00 08 00 00 00",
         "05 0A 1E 01 00 "},
        {"01 04 02 00 41 00 00 00 08 04 00 00", "01 04 03 00 00 00 00 00 08 00 00 00",
         "05 0A 1E 01 41 "},
        // The serial number cannot be overwritten.
        {"01 04 02 00 99 99 00 00 08 08 00 00", "01 04 01 00 00 00 00 00 08 08 00 00",
         "00 AB 00 00 00 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        const ByteString w = reply(c.write);
        EXPECT_EQ(BytesToHex(w.substr(2, 3)), BytesToHex(Hex(c.write).substr(1, 2)) + "00 ");
        EXPECT_EQ(BytesToHex(reply(c.read).substr(5, 5)), c.data);
    }
    EXPECT_EQ(a.card(5), 0x0C303901u);
    EXPECT_EQ(a.card(511), 0xAB000103u);

    const ByteString reload = reply("01 02 03 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(BytesToHex(reload), "55 01 02 03 00 00 00 00 00 00 00 00 00 55 ");
    EXPECT_EQ(a.reloads(), 1);
}

TEST_F(SimLine, EventFetchesMoveTheReadIndexOverTheWrap) {
    a.setRing(3582, 3582);
    const QDateTime t(QDate(2025, 3, 14), QTime(9, 26, 53));
    a.appendEvent(PackEvent(t, 'P', 0x0C, 12345));
    a.appendEvent(PackEvent(t, 'b', 0, 0));
    a.appendEvent(PackEvent(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59)), 'R', 0xAB, 1));
    EXPECT_EQ(BytesToHex(reply("01 05 01 00 00 00 00 00 00 00 00 00").substr(5, 4)),
              "00 01 0D FE ");

    struct Fetch {
        const char* command;
        const char* record; // reply offsets 2 to 12
        const char* pointers;
    };
    const Fetch fetches[] = {
        {"01 05 02 00 0D FE 00 01 00 00 00 00", "05 02 00 6E 29 1A 35 0C 30 39 50 ",
         "00 01 0D FF "},
        {"01 05 02 00 0D FF 00 01 00 00 00 00", "05 02 00 6E 29 1A 35 00 00 00 62 ",
         "00 01 00 00 "},
        {"01 05 02 00 00 00 00 01 00 00 00 00", "05 02 00 DF D7 3B 3B AB 00 01 52 ",
         "00 01 00 01 "},
    };
    for (const Fetch& f : fetches) {
        SCOPED_TRACE(f.command);
        EXPECT_EQ(BytesToHex(reply(f.command).substr(2, 11)), f.record);
        EXPECT_EQ(BytesToHex(reply("01 05 01 00 00 00 00 00 00 00 00 00").substr(5, 4)),
                  f.pointers);
    }
}

TEST(Controller, FullRingDropsItsOldestEntry) {
    Controller c(1);
    c.setRing(10, 11);
    c.appendEvent(PackEvent(kPcNow, 'a', 0, 0));
    EXPECT_EQ(c.writeIndex(), 11);
    EXPECT_EQ(c.readIndex(), 12);
    EXPECT_EQ(c.lostEvents(), 1);
}

TEST(Controller, SetClockStartsTheControllerClock) {
    struct Case {
        const char* command; // logical
        QDateTime pcNow;
        QDateTime set; // the controller's time at pcNow
        int weekday;
    };
    const Case cases[] = {
        // Tuesday 5 March 2024 14:07:09; year in cycle 0 read in 2026 is 2024.
        {"01 03 02 00 09 07 14 05 43 00 00 00", kPcNow,
         QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), 2},
        // Wednesday 31 December 2025 23:59:58, year in cycle 1.
        {"01 03 02 00 58 59 23 71 72 00 00 00", QDateTime(QDate(2025, 12, 31), QTime(0, 0)),
         QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)), 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Controller c(0x00AB);
        c.setBusAddress(1);
        const auto answer = c.handle(Frame(k.command, 1), k.pcNow);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->bytes(), ByteString(1, static_cast<char>(kAck)));
        ASSERT_TRUE(c.clockSetting());
        EXPECT_EQ(c.clockSetting()->weekday, k.weekday);
        // The clock runs on from the time set.
        EXPECT_EQ(c.clockNow(k.pcNow.addSecs(90)), k.set.addSecs(90));
        c.appendEvent(PackEvent(c.clockNow(k.pcNow), 'a', 0, 0));
        EXPECT_EQ(c.entry(0), PackEvent(k.set, 'a', 0, 0));
    }
}

TEST_F(SimLine, BadBytesAreSkippedAndBadFramesDropped) {
    const ByteString good = Frame("01 05 01 00 00 00 00 00 00 00 00 00", 1);
    ByteString bad = good;
    bad[13] = static_cast<char>(bad[13] ^ 0x01);
    // Garbage with a stray 0x55, a frame with a wrong checksum, then a good frame: one answer.
    const ByteString out = send(Hex("00 55 13") + bad + good);
    EXPECT_EQ(out.size(), 15u) << BytesToHex(out);
    EXPECT_EQ(line.stats().answered, 1);

    // A frame in two pieces is answered once it is whole.
    EXPECT_EQ(send(good.substr(0, 5)), "");
    EXPECT_EQ(send(good.substr(5)).size(), 15u);
}

TEST_F(SimLine, InjectedFaultsShapeTheAnswers) {
    const ByteString pointers = Frame("01 05 01 00 00 00 00 00 00 00 00 00", 1);
    const ByteString clean = send(pointers);
    ASSERT_EQ(clean.size(), 15u);

    struct Case {
        const char* fault;
        ByteString expected;
    };
    ByteString badSum = clean;
    badSum[14] = static_cast<char>(~badSum[14]);
    const Case cases[] = {
        {"silence-frames 1", ""},   {"lose-ack 1", clean.substr(1)},        {"no-answer 1", ""},
        {"bad-checksum 1", badSum}, {"short-reply 1", clean.substr(0, 14)},
    };
    Control control(line, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(control.run(c.fault, kPcNow, 0).output, "ok\n");
        EXPECT_EQ(send(pointers), c.expected);
        EXPECT_EQ(send(pointers), clean); // each fault was for one answer only
    }

    // Noise comes before the acknowledge and never looks like one.
    ASSERT_EQ(control.run("noise 9", kPcNow, 0).output, "ok\n");
    const ByteString noisy = send(pointers);
    ASSERT_EQ(noisy.size(), 24u);
    EXPECT_EQ(noisy.substr(9), clean);
    EXPECT_EQ(noisy.substr(0, 9).find(static_cast<char>(kAck)), ByteString::npos);

    // A silenced fetch is not seen: the read index stays.
    a.setRing(5, 2);
    ASSERT_EQ(control.run("silence-ms 1000", kPcNow, 0).output, "ok\n");
    EXPECT_EQ(line.receive(Frame("01 05 02 00 00 02 00 05 00 00 00 00", 1), kPcNow, 999), "");
    EXPECT_EQ(a.readIndex(), 2);
    EXPECT_EQ(line.receive(Frame("01 05 02 00 00 02 00 05 00 00 00 00", 1), kPcNow, 1000).size(),
              15u);
    EXPECT_EQ(a.readIndex(), 3);

    // An unanswered fetch is taken all the same: the read index moves, nothing comes back.
    ASSERT_EQ(control.run("no-answer 1", kPcNow, 0).output, "ok\n");
    EXPECT_EQ(line.receive(Frame("01 05 02 00 00 03 00 05 00 00 00 00", 1), kPcNow, 2000), "");
    EXPECT_EQ(a.readIndex(), 4);

    // A muted controller answers its remaining frames, then sees nothing, a fetch or its
    // address broadcast, until it is unmuted; the other controller is not touched.
    const auto later = [this](const ByteString& frame) {
        return line.receive(frame, kPcNow, 3000);
    };
    ASSERT_EQ(control.run("mute 00AB 1", kPcNow, 0).output, "ok\n");
    EXPECT_EQ(later(Frame("01 05 02 00 00 04 00 05 00 00 00 00", 1)).size(), 15u);
    EXPECT_EQ(later(Frame("01 05 02 00 00 05 00 05 00 00 00 00", 1)), "");
    EXPECT_EQ(later(BuildFrame(AssignAddressCommand(0x00AB, 1), 0xFF)), "");
    EXPECT_EQ(a.readIndex(), 5);
    EXPECT_EQ(later(BuildFrame(AssignAddressCommand(0x1A2B, 2), 0xFF)),
              ByteString(1, static_cast<char>(kAck)));
    ASSERT_EQ(control.run("unmute 00AB", kPcNow, 0).output, "ok\n");
    EXPECT_EQ(later(pointers).size(), 15u);
}

TEST_F(SimLine, SetupStatementsShowInTheDump) {
    Control control(line, 1);
    for (const char* s : {"card 00AB 5 0C:12345", "card 00AB 7 0xAB000103", "card 00AB 7 0",
                          "card 00AB 9 ab:00001 # comment", "settings 00AB 5 10 30 1 0x41",
                          "ring 00AB 3580", "events 00AB 6"})
        EXPECT_EQ(control.run(s, kPcNow, 0, Control::Mode::Setup).output, "ok\n") << s;
    EXPECT_EQ(DumpText(a), "controller 00AB bus=1 dut=5 dot=10 at=30 ics=1 options=0x41 in=2 "
                           "out=3580 lost=0 reloads=0 clock=unset\n"
                           "card 5 0x0C303901\n"
                           "card 9 0xAB000101\n"
                           "end\n");

    // Mistakes answer with an error and change nothing; queries are refused in a setup file.
    for (const char* s : {"card 00AB 512 0C:1", "card 00AB 1 0C:70000", "settings 9999 1 2 3 4 5",
                          "controller 00AB", "frobnicate", "dump 00AB", "plug", "unplug"}) {
        const auto r = control.run(s, kPcNow, 0, Control::Mode::Setup);
        EXPECT_FALSE(r.ok) << s;
        EXPECT_EQ(r.output.rfind("error: ", 0), 0u) << r.output;
    }
    EXPECT_EQ(a.card(1), 0u);
}

// Reads exactly n bytes from fd, waiting at most 5 s.
ByteString ReadBytes(int fd, std::size_t n) {
    ByteString got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[64];
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0)
            got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

int OpenDevice(const QString& path) {
    const int fd = open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

ByteString Exchange(int fd, const ByteString& frame, std::size_t answerSize) {
    EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    return ReadBytes(fd, answerSize);
}

TEST(SimProgram, AnswersOnItsPseudoTerminal) {
    // Frames written at once after each answer: the line takes them without a turnaround.
    SimProcess sim({"00AB", "--card", "00AB:5:0C:12345", "--events", "2", "--turnaround", "0"});
    ASSERT_FALSE(sim.device().isEmpty());
    int fd = OpenDevice(sim.device());
    ASSERT_GE(fd, 0);

    EXPECT_EQ(Exchange(fd, BuildFrame(AssignAddressCommand(0x00AB, 1), 0xFF), 1),
              ByteString(1, static_cast<char>(kAck)));
    const ByteString card = Exchange(fd, Frame("01 04 01 00 00 00 00 00 00 14 00 00", 1), 15);
    ASSERT_EQ(card.size(), 15u);
    EXPECT_EQ(Byte(card, 0), kAck);
    EXPECT_TRUE(GoodReply(std::string_view(card).substr(1)));
    EXPECT_EQ(BytesToHex(card.substr(6, 4)), "0C 30 39 01 ");

    // Closing the device and stdin stops neither the line nor the program.
    close(fd);
    sim.process().closeWriteChannel();
    fd = OpenDevice(sim.device());
    ASSERT_GE(fd, 0);
    const ByteString pointers = Exchange(fd, Frame("01 05 01 00 00 00 00 00 00 00 00 00", 1), 15);
    ASSERT_EQ(pointers.size(), 15u);
    EXPECT_EQ(BytesToHex(pointers.substr(6, 4)), "00 02 00 00 ");
    close(fd);

    sim.stop();
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
}

TEST(SimProgram, ControlLinesAndDumpOverStdin) {
    SimProcess sim({"00AB", "1A2B", "--ring-start", "3583"});
    ASSERT_FALSE(sim.device().isEmpty());
    EXPECT_EQ(sim.command("event 1A2B P 0C:12345"), "ok");
    EXPECT_EQ(sim.command("bus 1A2B 4"), "ok");
    const SimDump d = sim.dump("1A2B");
    ASSERT_TRUE(d.ok) << d.lines.join('\n').toStdString();
    EXPECT_EQ(d.bus, 4);
    EXPECT_EQ(d.in, 0);
    EXPECT_EQ(d.out, 3583);
    EXPECT_EQ(d.clock, "unset");
    EXPECT_FALSE(sim.dump("9999").ok);
    EXPECT_TRUE(sim.command("stats").startsWith("stats frames=0 "));
}

// An adapter pulled out and plugged back: the old device fails at once, the new one (named in
// the answer and in the ini file) reaches the same controllers, which kept their state.
TEST(SimProgram, UnplugClosesTheDeviceAndPlugOpensANewOne) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("tarvik.ini");
    SimProcess sim({"00AB", "--write-ini", ini, "--turnaround", "0"});
    ASSERT_FALSE(sim.device().isEmpty());
    int fd = OpenDevice(sim.device());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Exchange(fd, BuildFrame(AssignAddressCommand(0x00AB, 1), 0xFF), 1).size(), 1u);

    EXPECT_EQ(sim.command("unplug"), "ok");
    EXPECT_EQ(sim.command("unplug"), "error: the device is unplugged");
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    char byte;
    EXPECT_LE(read(fd, &byte, 1), 0);
    close(fd);
    EXPECT_EQ(sim.command("event 00AB P 0C:12345"), "ok"); // the ring fills while unplugged

    const QString answer = sim.command("plug");
    ASSERT_TRUE(answer.startsWith("ok /dev/")) << answer.toStdString();
    const QString device = answer.mid(3);
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(file.readLine()).trimmed(), device);
    EXPECT_EQ(sim.command("plug"), "error: the device is plugged in");
    fd = OpenDevice(device);
    ASSERT_GE(fd, 0);
    const ByteString pointers = Exchange(fd, Frame("01 05 01 00 00 00 00 00 00 00 00 00", 1), 15);
    ASSERT_EQ(pointers.size(), 15u);
    EXPECT_EQ(BytesToHex(pointers.substr(6, 4)), "00 01 00 00 ");
    close(fd);
}

// A controller that needs 40 ms after its answer: a frame sent at once after the answer is
// lost, and the program's line waits the turnaround out before every frame.
TEST(SimProgram, AFrameWithinTheTurnaroundIsLostAndTheProgramsLineWaitsItOut) {
    SimProcess sim({"00AB", "--turnaround", "40"});
    ASSERT_FALSE(sim.device().isEmpty());
    const auto open = [&sim] {
        auto driver = std::make_unique<TCommPortDriver>();
        driver->PortName = sim.device();
        EXPECT_TRUE(driver->Connect());
        return driver;
    };
    const ByteString pointers = Hex("01 05 01 00 00 00 00 00 00 00 00 00");
    {
        auto port = open();
        ASSERT_TRUE(SendFrame(*port, 0xFF, AssignAddressCommand(0x00AB, 1), {}));
        ByteString io = pointers;
        EXPECT_FALSE(Transact(*port, 1, io, {}));
    }
    EXPECT_TRUE(sim.command("stats").contains(" early=1 "));

    TTurnaroundLine line(open());
    line.SetTurnaround(std::chrono::milliseconds(40));
    for (int i = 0; i < 3; ++i) {
        ByteString io = pointers;
        EXPECT_TRUE(Transact(line, 1, io, {})) << i;
    }
    EXPECT_TRUE(sim.command("stats").contains(" early=1 "));
}

// An exchange given up while its reply is still coming (the acknowledge lost, the reply's bytes
// taken as anything but one): the next frame waits until the line has been quiet for the
// turnaround, and is not lost.
TEST(SimProgram, AFrameWaitsForTheEndOfAnAnswerGivenUp) {
    SimProcess sim({"00AB", "--pace", "--turnaround", "2"});
    ASSERT_FALSE(sim.device().isEmpty());
    auto driver = std::make_unique<TCommPortDriver>();
    driver->PortName = sim.device();
    ASSERT_TRUE(driver->Connect());
    TTurnaroundLine line(std::move(driver));
    ASSERT_TRUE(SendFrame(line, 0xFF, AssignAddressCommand(0x00AB, 1), {}));
    const ByteString pointers = Hex("01 05 01 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(sim.command("lose-ack 1"), "ok");
    ByteString io = pointers;
    EXPECT_FALSE(Transact(line, 1, io, {}));
    io = pointers;
    EXPECT_TRUE(Transact(line, 1, io, {}));
    EXPECT_TRUE(sim.command("stats").contains(" early=0 "));
}

} // namespace
