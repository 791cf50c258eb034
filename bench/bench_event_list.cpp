// What one drain costs the event list when it is full: three lines added (one at the end, one
// at the front, one in the middle), the last line selected, and the window painted. Prints
// milliseconds per drain for the list view and a table view. Then a million lines in random
// order into the window's table, a drain's processEvents every thousand lines: the time and
// the process's peak memory.
#include "ProcessUsage.h"
#include "ui/EventListModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListView>
#include <QTableView>

#include <cstdio>
#include <memory>
#include <random>

namespace {

void Fill(TEventListModel& model, int lines) {
    char buf[128];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(buf, sizeof buf,
                      "2025/03/14 %02d:%02d:%02d-Access granted on entry, card 0C:%05d, User "
                      "nr.%d, Controller #00AB",
                      i / 3600 % 24, i / 60 % 60, i % 60, i % 65536, i % 512);
        model.add(buf);
    }
}

double DrainMs(QAbstractItemView& view, TEventListModel& model, int drains) {
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < drains; ++k) {
        model.add("2025/03/14 23:59:59-Z");
        model.add("2025/03/14 00:00:00-A");
        model.add("2025/03/14 12:00:00-M");
        view.setCurrentIndex(model.index(model.rowCount() - 1, 0));
        QApplication::processEvents();
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6 / drains;
}

template <typename View> void Measure(const char* name, int lines) {
    TEventListModel model;
    Fill(model, lines);
    View view;
    if constexpr (std::is_same_v<View, QListView>)
        view.setUniformItemSizes(true);
    else {
        view.horizontalHeader()->hide();
        view.verticalHeader()->hide();
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setDefaultSectionSize(13);
        view.horizontalHeader()->setStretchLastSection(true);
        view.setShowGrid(false);
    }
    view.setModel(&model);
    view.resize(845, 363);
    view.show();
    QApplication::processEvents();
    std::printf("%-10s %8d lines: %7.2f ms per drain\n", name, lines, DrainMs(view, model, 20));
}

void RandomMillion() {
    TEventListModel model;
    QTableView view;
    view.setModel(&model);
    view.resize(845, 363);
    view.show();
    std::mt19937 rng(3);
    char buf[128];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 1000000; ++i) {
        const unsigned s = rng() % 86400;
        std::snprintf(buf, sizeof buf,
                      "2025/03/14 %02u:%02u:%02u-Access granted on entry, card 0C:%05d, User "
                      "nr.%d, Controller #00AB",
                      s / 3600, s / 60 % 60, s % 60, i % 65536, i % 512);
        model.add(buf);
        if (i % 1000 == 999) {
            view.setCurrentIndex(model.index(model.rowCount() - 1, 0));
            QApplication::processEvents();
        }
    }
    std::printf("1000000 lines in random order: %.2f s, %d kept, peak RSS %ld MB\n",
                static_cast<double>(t.nsecsElapsed()) / 1e9, model.rowCount(), PeakRssMb());
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Measure<QListView>("QListView", TEventListModel::kDefaultLimit);
    Measure<QTableView>("QTableView", TEventListModel::kDefaultLimit);
    RandomMillion();
    return 0;
}
