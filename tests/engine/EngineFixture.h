/*
 * Runs the engine in memory against a scripted line. A frame the engine writes goes through the
 * line's responder to the controller model, which pushes its acknowledgement and reply back onto
 * the same line for the engine to read. Tests change the model, the record or the clock, take
 * engine steps, and then look at the queues, the op codes seen or the model's memory.
 */
#pragma once

#include "data/Clock.h"
#include "data/SystemFile.h"
#include "engine/frmCommsU.h"
#include "link/FrameLink.h"
#include "support/FakeLine.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <memory>

// A controller that answers every frame well, from a little state of its own. Tests switch it
// silent or let it fail in particular ways.
struct AnsweringController {
    std::uint16_t serial = 0x00AB;
    std::uint8_t busIndex = 0;
    std::uint8_t settings[5] = {5, 10, 30, 1, 0x41};
    // Keyed by position, four bytes of controller memory each; a position not in the map reads as
    // 0.
    std::map<int, std::uint32_t> cards;
    std::uint16_t bufIn = 0, bufOut = 0;
    bool silent = false;
    std::vector<std::string> ops; // op codes seen, "04 01 0008" style for card reads
    std::vector<int> fetched;     // entries asked for by GetLogEvents

    void answer(FakeLine& line, const ByteString& frame) {
        if (silent || frame.size() != 14)
            return;
        const auto b = [&frame](int i) { return static_cast<std::uint8_t>(frame[i]); };
        const int op = b(2) << 8 | b(3);
        const int addr = b(9) << 8 | b(10);
        // 0xFF addresses the whole bus: the frame that hands out a bus index is acknowledged by
        // the matching serial alone, and none of these frames enter ops.
        if (b(1) == 0xFF) {
            if (op == 0x0000 && (b(5) << 8 | b(6)) == serial) {
                busIndex = b(7);
                line.push(Bytes("06"));
            }
            return;
        }
        if (b(1) != busIndex)
            return;
        ops.push_back(HexByteText(b(2)) + " " + HexByteText(b(3)));
        line.push(Bytes("06"));
        if (op == 0x0302)
            return; // the clock is acknowledged only
        if (op == 0x0402) {
            // A write: its memory is what tests hold the answers to.
            const std::uint32_t v =
                static_cast<std::uint32_t>(b(5) << 24 | b(6) << 16 | b(7) << 8 | b(8));
            // Four settings share 0x0800 and the fifth is at 0x0804; other addresses are cards, so
            // 0x0020 is position 8.
            if (addr == 0x0800)
                for (int i = 0; i < 4; ++i)
                    settings[i] = b(5 + i);
            else if (addr == 0x0804)
                settings[4] = b(5);
            else
                cards[addr / 4] = v;
        }
        // Bytes not filled in below stay 0, so a write is answered with its op code and empty
        // data.
        ByteString r(13, '\0');
        r[0] = 0x55;
        r[1] = static_cast<char>(busIndex);
        r[2] = static_cast<char>(b(2));
        r[3] = static_cast<char>(b(3));
        const auto put = [&r](int at, unsigned v) { r[at] = static_cast<char>(v & 0xFF); };
        // Must come before the card read: 0x0808 / 4 would otherwise be looked up as position 514.
        if (op == 0x0401 && addr == 0x0808) {
            put(5, serial >> 8);
            put(6, serial);
        } else if (op == 0x0401) {
            const std::uint32_t c = cards.count(addr / 4) ? cards[addr / 4] : 0;
            put(5, c >> 24);
            put(6, c >> 16);
            put(7, c >> 8);
            put(8, c);
        } else if (op == 0x0403) {
            for (int i = 0; i < 5; ++i)
                put(5 + i, settings[i]);
        } else if (op == 0x0501) {
            put(5, bufIn >> 8);
            put(6, bufIn);
            put(7, bufOut >> 8);
            put(8, bufOut);
        } else if (op == 0x0502) {
            const int entry = b(5) << 8 | b(6);
            fetched.push_back(entry);
            // Follows the entry asked for, not a count, so asking again for the same one changes
            // nothing; 3583 wraps to 0.
            bufOut = static_cast<std::uint16_t>((entry + 1) % 3584);
            // 14 March (year in cycle 1), 09:26:53, card 0C:12345, access granted on entry
            put(5, 0x6E);
            put(6, 0x29);
            put(7, 0x1A);
            put(8, 0x35);
            put(9, 0x0C);
            put(10, 0x30);
            put(11, 0x39);
            put(12, 'P');
        }
        line.push(Reply(r));
    }
};

class EngineTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ownLine = std::make_unique<FakeLine>();
        line = ownLine.get();
        line->responder = [this](FakeLine& fl, const ByteString& frame) {
            if (answering)
                ctrl.answer(fl, frame);
        };
        comms = std::make_unique<TfrmComms>(*rec, clock, dir.path());
        comms->Serve(*line);
        comms->SetCtrlSerial(0, 0x00AB);
    }

    QString sdf(std::uint16_t serial = 0x00AB) const { return SystemFileName(dir.path(), serial); }

    // Runs steps until the engine is online with a created file and only polls.
    void bringOnline() {
        // The bound turns an engine that fails to come online into a failed assertion instead of a
        // hang.
        for (int i = 0; i < 600 && !(rec->Online && comms->Busy() == 0); ++i)
            comms->EngineStep();
        ASSERT_EQ(rec->Online, 1);
        ASSERT_EQ(comms->Busy(), 0);
        // Start-up messages and op codes are dropped so that tests can compare whole queues.
        comms->SysQueue().clear();
        comms->EventQueue().clear();
        ctrl.ops.clear();
    }

    // The clock, line and controller are declared before comms, so they are destroyed after it.
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<FakeLine> ownLine;
    FakeLine* line = nullptr;
    AnsweringController ctrl;
    bool answering = true;
    std::unique_ptr<TfrmComms> comms;
};
