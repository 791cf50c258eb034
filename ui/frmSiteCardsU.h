#pragma once

#include "data/SiteCards.h"
#include "engine/ApplyProgress.h"
#include "engine/SiteCardsDesk.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class ISiteCards;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The site cards window: every card of the site with its holder's texts and a check box per
// door (controller of ctrls.txt). OK compares the grid with what the controllers hold, shows
// per door what would change (and the doors with no free position left) and applies it once
// the operator agrees; Revoke everywhere takes the selected card off every door. Each door's
// outcome is listed as it comes: accepted, pending or waiting, then taken once its controller
// holds it; the doors left short (not read yet, full, refused, failed) are named at the end
// instead of "Done".
class TfrmSiteCards final : public QDialog {
    Q_OBJECT
public:
    TfrmSiteCards(ISiteCards& cards, QWidget* parent = nullptr);

    // Shows the window and loads the list.
    void ShowWindow();

    // Handlers. Errors escape them to the standard error box.
    void edSearchChange();
    void btAddClick();
    void btRevokeClick();
    void btOKClick();

    // The grid as a list. Raises ConvertError naming the row and field that does not read.
    TSiteCardList GridList() const;

    // Close and Esc: ticks and texts not applied yet are lost only once the operator agrees.
    void reject() override;

    QLineEdit* edSearch;
    QTableWidget* sgCards;
    QPushButton* btAdd;
    QPushButton* btRevoke;
    QPushButton* btOK;
    QPushButton* btClose;
    QPlainTextEdit* memOutcome;
    QLabel* lblState;
    // While an apply's writes go out: each door's writes sent and its time left.
    QLabel* lblProgress;

private:
    enum class Asked { Nothing, Compare, Apply, Revoke };
    void loaded(const TSiteCardList& list, const std::vector<int>& unread);
    void answered(const TAclAnswer& answer);
    // The compare shown; true when the operator agrees to apply it.
    bool agree(const TAclAnswer& answer);
    void addRow(const TSiteCard& card, bool isNew);
    // A door whose compare leaves it short (not read yet, full): named in the outcome and kept
    // for the end.
    void noteShort(const QString& door, const TDoorCompare& d, bool revoke);
    // The row's card and holder in its header, which stays in view while the doors scroll.
    void nameRow(int row);
    void showCount();
    // The writes of the doors still to take their share, looked at again.
    void showProgress();
    void connectButton(QPushButton* button, void (TfrmSiteCards::*handler)());

    ISiteCards& m_cards;
    std::vector<TSiteDoor> m_doors;
    Asked m_asked = Asked::Nothing;
    TSiteCardList m_wanted; // what OK compared, applied once agreed
    TSiteCardList m_loaded; // the list as the records held it, for the holders of removed cards
    bool m_edited = false;  // the grid differs from what was loaded, as far as the operator knows
    QStringList m_short;    // the doors the last apply or revoke left short
    TApplyProgress m_progress;
    std::map<std::uint16_t, QString> m_doorTexts; // of the doors in m_progress
    QTimer m_progressTmr;
    QElapsedTimer m_since;
};
