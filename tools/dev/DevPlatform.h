// The few calls of the authors' kit that differ between systems.
#pragma once

#include <string>
#include <vector>

long process_id();
// Runs the program (looked up in PATH) in the directory with the arguments
// and collects what it writes to standard output and error; false when it
// could not be started.
bool run_program(const std::vector<std::string>& argv, const std::string& directory, std::string& output);
