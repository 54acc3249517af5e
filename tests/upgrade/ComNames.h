// The communication kinds that an upgrade run leaves in the lookup table COM.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// In the order in which the refill of COM inserts them.
inline const std::vector<std::string> ComNamesInOrder = {"SERIAL", "TCP/IP", "COD-PEN"};

// As a query ordered by NOME lists them.
inline std::vector<std::string> SortedComNames() {
    std::vector<std::string> names = ComNamesInOrder;
    std::ranges::sort(names);
    return names;
}
