// The helper of scripts/fuzz-transfer-files: writes the seed transfer files with the module's own
// writer, makes the record-file store the export tool reads, and makes one damaged copy of a file
// at a time. Not a test and not shipped: it checks nothing itself; the script runs impwdxs2 on
// what it makes and classifies the outcome. The rows are those of tool_scene.h plus a generated
// company-sized store.
//
//   transfer_fuzz seeds DIR         DIR/edges.bin (sampleRows) and DIR/company.bin
//   transfer_fuzz store DIR         the store wdxs2.tps in DIR holding the company rows
//   transfer_fuzz mutate IN OUT N   OUT = mutant number N of IN; prints what was changed
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "security/setup.h"
#include "security/store.h"
#include "security/transfer_file.h"
#include "tests/tools/tool_scene.h"

namespace {

namespace transfer = security::transfer;
using tools_test::readBytes;
using tools_test::writeBytes;

// A store of a small company: 30 operators, 48 protected names in three applications and the
// rights of every operator to eight of them, with accents, 12-character logins, a blank password,
// negative and extreme numbers. Keys are unique in the SQL form, so every row imports.
transfer::TransferRows companyRows() {
    static const char* const kFirst[] = {"Ana",          "Jo\xC3\xA3o",    "Maria", "Jos\xC3\xA9",
                                         "Lu\xC3\xADza", "Ant\xC3\xB4nio", "Carla", "Pedro"};
    static const char* const kSurname[] = {"Silva",
                                           "Concei\xC3\xA7\xC3\xA3o",
                                           "Souza",
                                           "Ara\xC3\xBAjo",
                                           "Lima",
                                           "Gon\xC3\xA7"
                                           "alves"};
    static const char* const kScreen[] = {
        "Cadastro de clientes", "Emiss\xC3\xA3o de notas",       "Relat\xC3\xB3rio de vendas",
        "Contas a pagar",       "Estoque \xE2\x80\x94 entradas", "Pedidos de compra"};
    transfer::TransferRows rows;
    for (int i = 0; i < 30; ++i) {
        transfer::OperatorRow op;
        op.LOGIN = i % 7 == 0 ? "operador" + std::to_string(1000 + i)  // 12 characters
                              : "op" + std::to_string(i);
        op.FIRSTNAME = kFirst[i % 8];
        op.SURNAME = std::string(kSurname[i % 6]) + (i >= 12 ? " " + std::to_string(i) : "");
        op.PASSWORD = i == 3 ? "" : "senha" + std::to_string(i * 37 % 1000);
        op.NUMBER = static_cast<std::int16_t>(i == 29 ? -1 : i + 1);
        op.USERGROUP = static_cast<std::int16_t>(i % 4 == 0 ? 1 : i % 4);
        op.LASTPASSWORDCHANGEDATE = i == 5 ? 0 : 80000 + i * 37;
        op.HOOK1 = i == 6 ? std::numeric_limits<std::int32_t>::min() : i * 1000 - 5000;
        op.HOOK2 = i % 3 == 0 ? "" : "Setor " + std::to_string(i % 5);
        rows.operators.push_back(op);
    }
    for (int app = 1; app <= 3; ++app) {
        for (int j = 0; j < 16; ++j) {
            transfer::NameRow name;
            name.APPNUMBER = static_cast<std::int16_t>(app);
            name.NAME = std::string(kScreen[j % 6]) + " " + std::to_string(j / 6 + 1);
            if (j == 15) {
                name.NAME = std::string(43, static_cast<char>('A' + app));  // the whole width
            }
            name.HASHNUMBER = static_cast<std::int16_t>(j == 7 ? -32768 : 100 * app + j);
            rows.names.push_back(name);
        }
    }
    for (const transfer::OperatorRow& op : rows.operators) {
        for (int k = 0; k < 8; ++k) {
            const transfer::NameRow& name = rows.names[(op.NUMBER + 3 * k + 48) % 48];
            transfer::AccessRow right;
            right.APPLICATION = name.APPNUMBER;
            right.OPERATOR = op.NUMBER;
            right.HASHNUMBER = name.HASHNUMBER;
            right.ACCESS = static_cast<std::int32_t>(0x9E3779B9u * (k + 1) ^ op.NUMBER);
            right.MOREACCESS = k % 2 == 0 ? 0 : -1;
            right.EVENMOREACCESS = k == 3 ? std::numeric_limits<std::int32_t>::max() : k;
            rows.access.push_back(right);
        }
    }
    return rows;
}

int writeSeeds(const std::string& folder) {
    const std::pair<const char*, transfer::TransferRows> seeds[] = {
        {"edges.bin", tools_test::sampleRows()},
        {"company.bin", companyRows()},
    };
    for (const auto& [name, rows] : seeds) {
        std::string error;
        if (!transfer::writeTransferFile(folder + "/" + name, rows, &error)) {
            std::cerr << name << ": " << error << "\n";
            return 1;
        }
    }
    return 0;
}

// The store through the module, as the tests make it (the owner password from win.ini of
// TAVOLEN_SYSTEM_DIR, which the export reads too). The script checks it by exporting it: the
// export must give company.bin byte for byte.
int writeStore(const std::string& folder) {
    tools_test::createStore(folder, companyRows());
    security::closeAll();
    return 0;
}

// ---- Mutations ----------------------------------------------------------------------------------
// Each takes the file's bytes and a generator and describes what it did. Offsets are 0-based.

using Rng = std::mt19937;

std::size_t below(Rng& rng, std::size_t n) {
    return n == 0 ? 0 : static_cast<std::size_t>(rng() % n);
}

std::string randomBytes(Rng& rng, std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

std::size_t recordsOf(const std::string& bytes) {
    return bytes.size() / transfer::kRecordBytes;
}

std::string where(std::size_t offset) {
    return "byte " + std::to_string(offset) + " (record " +
           std::to_string(offset / transfer::kRecordBytes + 1) + ", offset " +
           std::to_string(offset % transfer::kRecordBytes) + ")";
}

std::string mutate(std::string& bytes, Rng& rng) {
    constexpr std::size_t R = transfer::kRecordBytes;
    const std::size_t records = recordsOf(bytes);
    switch (rng() % 16) {
        case 0: {
            const std::size_t at = below(rng, bytes.size());
            const int bit = static_cast<int>(rng() % 8);
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
            return "bit-flip " + where(at) + " bit " + std::to_string(bit);
        }
        case 1: {
            const std::size_t at = below(rng, bytes.size());
            bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
            return "byte-change " + where(at);
        }
        case 2: {
            const std::size_t count = 2 + below(rng, 15);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = below(rng, bytes.size());
                bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
            }
            return "scattered-changes " + std::to_string(count) + " bytes";
        }
        case 3: {
            const std::size_t length = 1 + below(rng, 512);
            const std::size_t at = below(rng, bytes.size());
            const bool zeros = rng() % 2 == 0;
            for (std::size_t i = at; i < std::min(bytes.size(), at + length); ++i) {
                bytes[i] = zeros ? '\0' : static_cast<char>(rng() & 0xFF);
            }
            return std::string(zeros ? "zeroed-run " : "random-run ") + std::to_string(length) +
                   " bytes at " + where(at);
        }
        case 4: {
            const std::size_t size = below(rng, bytes.size());
            bytes.resize(size);
            return "truncate to " + std::to_string(size) + " bytes" +
                   (size % R == 0 ? " (a record boundary)" : "");
        }
        case 5: {
            const std::size_t dropped = 1 + below(rng, records - 1);
            bytes.resize(bytes.size() - dropped * R);
            return "truncate-records drop the last " + std::to_string(dropped) + " records";
        }
        case 6: {
            const std::size_t length = 1 + below(rng, 3 * R);
            bytes += randomBytes(rng, length);
            return "append " + std::to_string(length) + " random bytes";
        }
        case 7: {
            const std::size_t length = 1 + below(rng, 100);
            const std::size_t at = below(rng, bytes.size());
            bytes.insert(at, randomBytes(rng, length));
            return "insert " + std::to_string(length) + " bytes at " + where(at);
        }
        case 8: {
            const std::size_t length = 1 + below(rng, 100);
            const std::size_t at = below(rng, bytes.size());
            bytes.erase(at, length);
            return "delete " + std::to_string(length) + " bytes at " + where(at);
        }
        case 9: {
            const std::size_t record = below(rng, records);
            const auto old = static_cast<unsigned char>(bytes[record * R]);
            const unsigned char kinds[] = {0, 1, 2, 4, 3, 255};
            unsigned char kind = kinds[rng() % 6];
            if (kind == old) {
                kind = static_cast<unsigned char>(old ^ 0x80);
            }
            bytes[record * R] = static_cast<char>(kind);
            return "kind record " + std::to_string(record + 1) + ": " + std::to_string(old) +
                   " -> " + std::to_string(kind);
        }
        case 10: {
            const std::size_t record = below(rng, records);
            bytes.insert((record + 1) * R, bytes.substr(record * R, R));
            return "duplicate record " + std::to_string(record + 1);
        }
        case 11: {
            const std::size_t record = 1 + below(rng, records - 1);  // not the version record
            bytes.erase(record * R, R);
            return "drop record " + std::to_string(record + 1);
        }
        case 12: {
            const std::size_t a = below(rng, records);
            const std::size_t b = below(rng, records);
            const std::string first = bytes.substr(a * R, R);
            bytes.replace(a * R, R, bytes.substr(b * R, R));
            bytes.replace(b * R, R, first);
            return "swap records " + std::to_string(a + 1) + " and " + std::to_string(b + 1);
        }
        case 13: {
            const std::size_t from = 1 + below(rng, records - 1);
            const std::size_t to = 1 + below(rng, records - 1);
            bytes.replace(to * R + 1, R - 1, bytes.substr(from * R + 1, R - 1));
            return "payload of record " + std::to_string(from + 1) + " over record " +
                   std::to_string(to + 1);
        }
        case 14: {
            const int variant = static_cast<int>(rng() % 3);
            if (variant == 0) {
                bytes.clear();
                return "empty file";
            }
            if (variant == 1) {
                bytes = std::string(bytes.size(), '\0');
                return "all zeros";
            }
            bytes[1] = static_cast<char>(rng() % 2 == 0 ? '1' : '3');
            return "version text";
        }
        default: {
            // A 512-byte sector of the file lost: zeros, as a damaged disk or copy gives back.
            const std::size_t sector = below(rng, (bytes.size() + 511) / 512);
            for (std::size_t i = sector * 512; i < std::min(bytes.size(), sector * 512 + 512);
                 ++i) {
                bytes[i] = '\0';
            }
            return "zeroed-sector " + std::to_string(sector) + " at " + where(sector * 512);
        }
    }
}

int writeMutant(const std::string& in, const std::string& out, unsigned long number) {
    std::string bytes = readBytes(in);
    if (recordsOf(bytes) < 2) {
        std::cerr << in << ": a seed needs at least two records\n";
        return 1;
    }
    const std::string original = bytes;
    Rng rng(static_cast<Rng::result_type>(number));
    std::string what = mutate(bytes, rng);
    while (bytes == original) {  // a run of zeros over zeros, two equal records swapped
        what += "; then " + mutate(bytes, rng);
    }
    writeBytes(out, bytes);
    std::cout << what << "\n";
    return 0;
}

int usage() {
    std::cerr << "usage: transfer_fuzz seeds DIR | store DIR | mutate IN OUT N\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "seeds") {
        return writeSeeds(args[1]);
    }
    if (args.size() == 2 && args[0] == "store") {
        return writeStore(args[1]);
    }
    if (args.size() == 4 && args[0] == "mutate") {
        return writeMutant(args[1], args[2], std::stoul(args[3]));
    }
    return usage();
}
