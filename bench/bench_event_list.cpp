// What one drain costs the event list when it already holds a million lines: three lines
// added (one at the end, one at the front, one in the middle), the last line selected, and
// the window painted. Prints milliseconds per drain for the list view and a table view.
#include "ui/EventListModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListView>
#include <QTableView>

#include <cstdio>
#include <memory>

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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int lines : {10000, 1000000}) {
        Measure<QListView>("QListView", lines);
        Measure<QTableView>("QTableView", lines);
    }
    return 0;
}
