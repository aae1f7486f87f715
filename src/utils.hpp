// The application's helpers: reading notes, walking the working directory, reporting failures as red lines.
#pragma once

#include "check.hpp"
#include "directory_walk.hpp"
#include "note.hpp"
