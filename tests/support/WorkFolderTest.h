#pragma once

#include "support/KnownController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

// A fresh working folder with its Systems folder, and an all-zero main system record.
class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Systems")));
    }

    QTemporaryDir dir;
    std::unique_ptr<TSystemRec> rec = ZeroRecord();
};
