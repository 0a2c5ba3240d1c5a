// make_users: builds a USERS.DAT from a readable table of users.
//
//   make_users TABLE USERS.DAT
//
// The table's format is described in user_table.h.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "user_table.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_users TABLE USERS.DAT\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::ostringstream table;
        table << in.rdbuf();
        const std::string file = build_user_file(parse_user_table(table.str()));
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "make_users: " << argv[1] << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}
