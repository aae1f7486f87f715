// The working directory's tree as the index lists it.
#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <vector>

// dirpath itself, then every path under it, depth first, pre-order, each directory's names sorted by byte
// value; symbolic links below dirpath are listed, never followed. dirpath is opened beneath the working
// folder: one that leads out of it is listed alone. Nothing that fails stops the walk or drops an entry,
// but running out of descriptors ends it with that failure: the list would miss entries the tree has.
boost::system::result<std::vector<std::string>> readDir(const std::string &dirpath);
