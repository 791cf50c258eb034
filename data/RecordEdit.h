#pragma once

#include "data/SystemRec.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TUsersEdit;

// One field of the record as an edit leaves it: its offset and its new bytes.
struct TFieldChange {
    std::size_t Offset = 0;
    std::string Bytes;

    friend bool operator==(const TFieldChange&, const TFieldChange&) = default;
};

// An operator's change to one controller's record as plain data, whichever front made it: the
// fields it wrote and the tasks it asked for. It can wait on disk for a controller that is not
// loaded yet and be applied to any record later.
struct TRecordEdit {
    std::vector<TFieldChange> Fields;
    std::array<bool, kUserCount> Sends{}; // positions to program
    std::array<bool, kUserCount> Reads{}; // positions to read again
    std::optional<std::uint16_t> Serial;  // a serial typed in the controller dialog

    bool Empty() const;
    friend bool operator==(const TRecordEdit&, const TRecordEdit&) = default;
};

// Door values in an edit's marks: one bit each.
enum DoorValue : std::uint8_t {
    kDoorDUT = 1,
    kDoorDOT = 2,
    kDoorAT = 4,
    kDoorICS = 8,
    kDoorOptions = 16,
};

// What applying an edit asked of the controller: the flags it set. The controller holds the
// edit once the engine has cleared every one of them.
struct TEditMarks {
    std::array<bool, kUserCount> Sends{};
    std::array<bool, kUserCount> Reads{};
    std::uint8_t Door = 0; // door values that now differ from what the record held
    bool SerialTyped = false;

    bool Conf() const { return Door != 0; }
};

// What a users dialog showing (or an import, or a command) changed: cards and texts that differ
// between Base and Work, and the flags it set.
TRecordEdit UsersEditOf(const TUsersEdit& edit);

// What the controller dialog changed: name, areas, door values; a typed serial apart.
TRecordEdit CtrlEditOf(const TSystemRec& base, const TSystemRec& work);

// Every card, text and controller field that differs between base and work (not the serial);
// no flag.
TRecordEdit ChangesOf(const TSystemRec& base, const TSystemRec& work);

// The door values named in door (DoorValue bits) into the edit as work holds them, also those
// equal to what the record held: a value given is sent, whatever the record says.
void NameDoorValues(TRecordEdit& edit, const TSystemRec& work, std::uint8_t door);

// Writes the edit's fields into rec and sets the flags it asks for, whatever rec holds by now.
// A door value it names sets both SetConf flags, also when rec holds it already: the edit is
// taken once the controller has been given it. The serial is not written: a
// typed serial only asks for the controller to be identified again (the caller's part).
TEditMarks ApplyRecordEdit(TSystemRec& rec, const TRecordEdit& edit);

// A serial typed in the controller dialog: the controller is taken away to be identified again
// (the next step reads its serial and loads that file).
void TakeForIdentification(TSystemRec& rec, std::uint16_t typed);

// True once the flags the marks name are all clear in rec (a door change: sent and reloaded).
bool EditTaken(const TSystemRec& rec, const TEditMarks& marks);

// Edits waiting for their controller, as text: one block per edit, each with the id it was
// answered under. ParseWaitingEdits raises IoError naming fileName when the text is damaged; a
// last block cut short (an append that did not finish) is left out.
struct TWaitingEdit {
    std::uint64_t Id = 0;
    TRecordEdit Edit;
};
std::string WaitingEditsText(const std::vector<TWaitingEdit>& edits);
std::vector<TWaitingEdit> ParseWaitingEdits(const std::string& text, const QString& fileName);
