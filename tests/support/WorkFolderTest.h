#pragma once

#include "support/KnownController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A fresh working folder with its Systems folder, and an all-zero main system record.
class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Systems")));
    }

    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    void writeFile(const QString& rel, const QByteArray& bytes) const {
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Empty when the file cannot be read.
    QByteArray readFile(const QString& rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::unique_ptr<TSystemRec> ownRec = ZeroRecord();
    // The record under test: the test's own, or a session's.
    TSystemRec* rec = ownRec.get();
};
