#pragma once

#include <QString>

#include <cstdint>
#include <map>

// The controllers' names as their system files hold them, each read once; empty for a file that
// is not there or cannot be read (the lines that name the controller are still worth giving).
class TControllerNames {
public:
    explicit TControllerNames(QString workDir) : m_workDir(std::move(workDir)) {}
    const QString& Of(std::uint16_t serial);

private:
    QString m_workDir;
    std::map<std::uint16_t, QString> m_names;
};
