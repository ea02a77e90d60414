#pragma once
// The commands of velmora-cli. Each returns its exit code or throws CliError.

#include "Arguments.h"

int RunRead(const Arguments &args);
int RunWrite(const Arguments &args); // reads back and compares unless --no-verify
int RunVerify(const Arguments &args);
int RunErase(const Arguments &args);
int RunBlank(const Arguments &args);
int RunCrc(const Arguments &args);
int RunDevices(const Arguments &args);
int RunPorts(const Arguments &args);
int RunBackups(const Arguments &args);
int RunRestore(const Arguments &args); // backs up what it overwrites, then writes what differs
