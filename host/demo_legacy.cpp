// The demo legacy data generator: one generator per legacy record file plus the SQL script of
// the database rows the records refer to; see demo_legacy.h. It writes record files only through
// the record-file API and never opens a database. The declarations it fills are
// main/legacy/legacy_files.cpp; the command line is host/demo_command.cpp.
//
// Design notes
//  1. Every file (and every table of the SQL script) draws from its own random stream, seeded
//     from the seed and the file's prefix (streamSeed). Changing how one file is generated
//     therefore never moves the records of another. The engine is std::mt19937_64, whose output
//     the standard fixes; numbers are drawn with our own modulo reduction (Random::between)
//     because the standard distributions may differ between library versions.
//  2. Ids run from 1 to the plan's count, so a reference to an id above the count is dangling.
//     References are made dangling at fixed record positions (dangles()), which keeps their
//     count independent of the random draws and lets the generator report it.
//  3. Generators run in kGenerators order. The payment terms read what the payment forms left in
//     Context (each form's number of instalments), the note items what the notes left (each
//     note's CFOP); nothing else is shared.
//  4. Odd values are put at fixed positions too (index % period == k), so that every file at
//     scale 1 holds each of them at least once.
//  5. generateLegacy() writes into a fresh folder inside the target folder and moves the files
//     into place only when all are complete, so a failure leaves the target folder as it was.
//  6. What is added later must not move what is there: new rows of the SQL script come after
//     a table's rows, new values reuse values already drawn or are fixed, and a new odd value
//     replaces a value only after it was drawn. The records and rows earlier versions wrote
//     thus keep their ids and values. Rows a database in use holds before the conversion are
//     fixed lists (kCollaborators, ...), counted in the plan.
#include "host/demo_legacy.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "main/legacy/legacy_files.h"
#include "platform/calendar.h"
#include "platform/decimal.h"
#include "platform/record.h"
#include "platform/record_file.h"
#include "platform/text.h"

namespace host::demo {

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace calendar = platform::calendar;

// ---- random numbers and positions

std::uint64_t splitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The seed of the stream named `name` (a file prefix, or "SQL:<table>"): FNV-1a of the name
// mixed with the run's seed.
std::uint64_t streamSeed(std::uint64_t seed, std::string_view name) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return splitMix(seed ^ splitMix(hash));
}

class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // A number in low..high, both included. Modulo reduction: its bias (below 2^-40 for the
    // spans used here) does not matter for demo data, and it is the same everywhere.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<std::int64_t>(engine_() % span);
    }
    int between(int low, int high) {
        return static_cast<int>(between(std::int64_t{low}, std::int64_t{high}));
    }
    bool chance(int percent) { return between(0, 99) < percent; }

    // One element of a non-empty array.
    template <typename List>
    const auto& pick(const List& list) {
        return list[static_cast<std::size_t>(between(0, static_cast<int>(list.size()) - 1))];
    }

  private:
    std::mt19937_64 engine_;
};

// Every kDanglingPeriod-th reference of a kind names a record that does not exist: a few per
// file, as an old installation collects them, but never enough to hide the ordinary records.
constexpr int kDanglingPeriod = 40;

// Whether the reference of kind `salt` of the record at `index` is made dangling. Different
// salts put the dangling references of one file on different records.
bool dangles(int index, int salt = 0) {
    return (index + salt) % kDanglingPeriod == 13;
}

// The dangling id used at `index`: past the last of `count` ids starting at `first`, and
// different for every dangling position of the file.
std::int64_t danglingId(int index, int count, int first = 1) {
    return first + count + index / kDanglingPeriod;
}

// ---- texts

calendar::DayNumber day(int year, int month, int dayOfMonth) {
    return *calendar::dayNumber(year, month, dayOfMonth);
}

calendar::TimeNumber clockTime(int hours, int minutes) {
    return *calendar::timeNumber(hours, minutes);
}

// Exactly `width` characters made of `pattern` repeated; the last character is never a blank
// (a STRING keeps no trailing blanks, and the point is a text that fills its field).
std::string fullWidth(std::string_view pattern, std::size_t width) {
    std::string repeated;
    while (platform::text::length(repeated) < width) {
        repeated += pattern;
    }
    std::string cut = platform::text::cut(repeated, width);
    if (!cut.empty() && cut.back() == ' ') {
        cut.back() = '.';
    }
    return cut;
}

std::string digits(Random& rnd, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += static_cast<char>('0' + rnd.between(0, 9));
    }
    return s;
}

std::string cnpj(Random& rnd) {  // 18 characters, as typed into the old forms
    return digits(rnd, 2) + "." + digits(rnd, 3) + "." + digits(rnd, 3) + "/0001-" + digits(rnd, 2);
}

std::string cpf(Random& rnd) {  // 14 characters
    return digits(rnd, 3) + "." + digits(rnd, 3) + "." + digits(rnd, 3) + "-" + digits(rnd, 2);
}

// A CNPJ, a CPF, bare digits or nothing, by the record's position: the kinds the conversion
// tells apart by length.
std::string taxId(Random& rnd, int index) {
    switch (index % 5) {
        case 0:
        case 3:
            return cnpj(rnd);
        case 1:
            return cpf(rnd);
        case 2:
            return digits(rnd, 11);
        default:
            return "";
    }
}

std::string phone(Random& rnd) {
    return "(" + digits(rnd, 2) + ") 3" + digits(rnd, 3) + "-" + digits(rnd, 4);
}

std::string zipCode(Random& rnd, int index) {
    if (index % 11 == 6) {
        return "";
    }
    std::string zip = "88" + digits(rnd, 3);
    return index % 4 == 1 ? zip + digits(rnd, 3) : zip + "-" + digits(rnd, 3);
}

std::string plate(Random& rnd) {
    std::string p;
    for (int i = 0; i < 3; ++i) {
        p += static_cast<char>('A' + rnd.between(0, 25));
    }
    return p + digits(rnd, 4);
}

constexpr std::array<std::string_view, 20> kFirstNames = {
    "João",    "José",      "Maria",     "Ana",   "Antônio", "Francisca", "Luís",
    "Cláudia", "Conceição", "Sebastião", "Inês",  "Gonçalo", "Márcia",    "Fábio",
    "Lúcia",   "Vinícius",  "Otávio",    "Régis", "Zélia",   "André"};
constexpr std::array<std::string_view, 20> kSurnames = {
    "Silva",     "Souza",   "Gonçalves", "Araújo",  "Simões",   "Magalhães", "D'Ávila",
    "Conceição", "Brandão", "Müller",    "Pereira", "Würth",    "Cortês",    "Lima",
    "Nóbrega",   "Schütz",  "Pires",     "Falcão",  "Assunção", "O'Neill"};
constexpr std::array<std::string_view, 10> kStreets = {
    "Rua das Flores",     "Av. Beira-Mar Norte",    "Rua Sete de Setembro", "Rua Conselheiro Mafra",
    "Travessa São Luís",  "Rodovia BR-101, km 205", "Rua João Pessoa",      "Praça XV de Novembro",
    "Rua Padre Anchieta", "Estrada Geral do Sertão"};
constexpr std::array<std::string_view, 10> kDistricts = {
    "Centro",   "Kobrasol", "Campinas",        "Barreiros", "Estreito",
    "Trindade", "Ingleses", "Saco dos Limões", "Itacorubi", "Jardim Atlântico"};
constexpr std::array<std::string_view, 15> kGroupNames = {"Ferragens",
                                                          "Tintas e vernizes",
                                                          "Parafusos",
                                                          "Material elétrico",
                                                          "Hidráulica",
                                                          "Ferramentas manuais",
                                                          "Iluminação",
                                                          "Fixadores",
                                                          "Abrasivos",
                                                          "Lubrificantes",
                                                          "EPI – proteção",
                                                          "Jardinagem",
                                                          "Utilidades domésticas",
                                                          "Madeiras",
                                                          "Cimento & argamassa"};
constexpr std::array<std::string_view, 15> kProducts = {"Parafuso sextavado 1/4\" x 2\"",
                                                        "Tinta acrílica 18L – branco neve",
                                                        "Fita isolante 19mm x 20m",
                                                        "Cola de contato 750g",
                                                        "Lâmpada LED 9W bivolt",
                                                        "Chave de fenda 1/8\" x 6\"",
                                                        "Registro de gaveta 3/4\"",
                                                        "Luva de raspa, par",
                                                        "Serrote 22\", cabo de madeira",
                                                        "Disjuntor bipolar 40A",
                                                        "Argamassa AC-III 20kg",
                                                        "Mangueira de jardim 30m",
                                                        "Trena 5m – emborrachada",
                                                        "Cadeado 30mm, latão",
                                                        "Broca aço rápido 6mm"};

std::string personName(Random& rnd) {
    std::string name = std::string(rnd.pick(kFirstNames)) + " " + std::string(rnd.pick(kSurnames));
    if (rnd.chance(40)) {
        name += " " + std::string(rnd.pick(kSurnames));
    }
    return name;
}

std::string address(Random& rnd) {
    return std::string(rnd.pick(kStreets)) + ", " + std::to_string(rnd.between(1, 4999));
}

// The municipalities of the demo database (legacyDatabaseSql); ids 1..size.
struct City {
    int code;               // gestao.municipio.codigo
    std::string_view name;  // as the database holds it
    std::string_view state;
};
constexpr std::array<City, 10> kCities = {{
    {4216602, "São José", "SC"},
    {4205407, "Florianópolis", "SC"},
    {4209102, "Joinville", "SC"},
    {4202404, "Blumenau", "SC"},
    {4208203, "Itajaí", "SC"},
    {4204608, "Criciúma", "SC"},
    {4106902, "Curitiba", "PR"},
    {3550308, "São Paulo", "SP"},
    {2705804, "Olho d'Água das Flores", "AL"},
    {4215703, "Santo Amaro da Imperatriz", "SC"},
}};

// How legacy records spell the municipalities: as typed over the years, in another case,
// without accents, and one the database does not know.
constexpr std::array<std::string_view, 8> kTypedCities = {"SAO JOSE",
                                                          "florianópolis",
                                                          "Joinville",
                                                          "Olho d'Água das Flores",
                                                          "Santo Amaro da Imperatriz",
                                                          "Blumenau",
                                                          "Cidade Inexistente",
                                                          "ITAJAÍ"};

// ---- records

// Fills the record buffer field by field, by name. A value the declaration refuses is a bug of
// the generator (or a declaration that changed under it): the first such refusal is kept and
// every later call does nothing, so a generator needs no check after each field.
class Filler {
  public:
    explicit Filler(rf::Record& record) : record_(record) {}

    void text(std::string_view field, std::string_view value, int element = 0) {
        apply(field,
              [&](int f, std::string* why) { return record_.setText(f, value, element, why); });
    }
    // BYTE, SHORT, LONG, DATE and TIME fields, and whole DECIMAL values.
    void number(std::string_view field, std::int64_t value, int element = 0) {
        apply(field,
              [&](int f, std::string* why) { return record_.setInt(f, value, element, why); });
    }
    // A DECIMAL field given in units of its last place (1250 in a 2-place field is 12.50).
    void amount(std::string_view field, std::int64_t units, int element = 0) {
        apply(field, [&](int f, std::string* why) {
            int places = record_.decl().fields[static_cast<std::size_t>(f)].places;
            std::optional<platform::Decimal> value = platform::Decimal::fromUnits(units, places);
            if (!value) {
                *why = "no decimal of " + std::to_string(units) + " units";
                return false;
            }
            return record_.setDecimal(f, *value, element, why);
        });
    }
    void real(std::string_view field, double value) {
        apply(field, [&](int f, std::string* why) { return record_.setReal(f, value, 0, why); });
    }

    const std::string& error() const { return error_; }

  private:
    template <typename Set>
    void apply(std::string_view field, Set set) {
        if (!error_.empty()) {
            return;
        }
        int index = record_.decl().fieldIndex(field);
        if (index < 0) {
            error_ = "no field " + std::string(field) + " in " + record_.decl().prefix;
            return;
        }
        std::string why;
        if (!set(index, &why)) {
            error_ = why;
        }
    }

    rf::Record& record_;
    std::string error_;  // the first refusal, "" while all went well
};

// One legacy file being written: created empty, open, inside one record-file transaction
// (one commit for the whole file instead of one per record).
class Sink {
  public:
    Sink(const fs::path& path, const rf::FileDecl& decl) : file_(decl, path.string()) {}

    bool start() {
        if (!file_.create() || !file_.open(rf::kReadWrite | rf::kDenyAll) ||
            !transaction_.begin(kLockSeconds, {&file_})) {
            fail("cannot create it: " + describe());
            return false;
        }
        return true;
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // A blank record to fill; pass it to add().
    Filler record() {
        file_.record().clear();
        return Filler(file_.record());
    }
    // Adds the record filled through `filler`, counting `dangling` references in it.
    void add(const Filler& filler, int dangling = 0) {
        if (!ok()) {
            return;
        }
        if (!filler.error().empty()) {
            fail("record " + std::to_string(records_ + 1) + ": " + filler.error());
            return;
        }
        if (!file_.add()) {
            fail("record " + std::to_string(records_ + 1) + " not added: " + describe());
            return;
        }
        ++records_;
        dangling_ += dangling;
    }
    bool finish() {
        if (ok() && !transaction_.commit()) {
            fail("cannot commit it: " + describe());
        }
        if (transaction_.active()) {
            transaction_.rollback();
        }
        file_.close();
        return ok();
    }

    std::int64_t records() const { return records_; }
    std::int64_t dangling() const { return dangling_; }

  private:
    // A fresh file in a private folder: nobody else holds a lock on it.
    static constexpr int kLockSeconds = 5;

    static std::string describe() {
        std::string line = "error " + std::to_string(rf::errorCode()) + ": " + rf::errorText();
        if (!rf::driverErrorText().empty()) {
            line += " (" + rf::driverErrorText() + ")";
        }
        return line;
    }
    void fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
        }
    }

    rf::RecordFile file_;
    rf::Transaction transaction_;
    std::int64_t records_ = 0;
    std::int64_t dangling_ = 0;
    std::string error_;  // the first failure, "" while all went well
};

// What one run knows and the generators share (design note 3).
struct Context {
    LegacyPlan plan;
    std::uint64_t seed = 0;
    std::vector<int> formInstalments;  // FORPAG: NUMPARC of form id i + 1
    std::vector<int> noteCfops;        // NF: CFOP of note id i + 1
};

// A reference to one of `count` records with ids from `first`: none (0) in `nonePercent` of
// the cases, dangling at the fixed positions (counted in *dangling), an existing one otherwise.
std::int64_t reference(Random& rnd, int index, int salt, int count, int nonePercent, int* dangling,
                       int first = 1) {
    if (dangles(index, salt)) {
        ++*dangling;
        return danglingId(index, count, first);
    }
    if (count == 0 || rnd.chance(nonePercent)) {
        return 0;
    }
    return first + rnd.between(0, count - 1);
}

// ---- the generators, one per legacy file

void groups(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "GRU"));
    for (int i = 0; i < c.plan.groups && sink.ok(); ++i) {
        Filler r = sink.record();
        int dangling = 0;
        r.number("ID", i + 1);
        std::string name = std::string(rnd.pick(kGroupNames));
        if (i >= static_cast<int>(kGroupNames.size())) {
            name += " " + std::to_string(i / static_cast<int>(kGroupNames.size()) + 1);
        }
        if (i % 25 == 2) {
            name = "";
        } else if (i % 25 == 5) {
            name = fullWidth("Ferragens, parafusos e fixadores especiais ", 40);
        }
        r.text("NOME", name);
        r.number("TIPO", rnd.between(0, 2));
        int minimum = i % 30 == 9 ? -5 : rnd.between(0, 50);
        r.number("ESTMI", minimum);
        r.number("ESTMA", minimum + rnd.between(0, 500));
        r.number("ESTPE", rnd.between(0, 100));
        // A group without date takes the conversion's date and time; one with a date but
        // without a time keeps its date.
        if (i % 10 != 7) {
            r.number("DA", day(2003, 1, 1) + rnd.between(0, 2190));
            r.number("HA", i % 17 == 4 ? 0 : clockTime(rnd.between(7, 18), rnd.between(0, 59)));
        }
        r.number("NAO_IMP_PAUTA", rnd.between(0, 1));
        int discount = rnd.between(0, 1500);
        r.amount("DESC_PADRAO", discount);
        r.amount("DESC_MAX", discount + rnd.between(0, 1000));
        r.amount("SOBRE_PRECO", i % 12 == 8 ? -250 : rnd.between(0, 3000));
        r.number("INT_SAPI", rnd.between(0, 1));
        r.number("RESULTADO", i % 40 == 11 ? 255 : rnd.between(0, 1));
        r.number("ID_NATUREZA", rnd.chance(30) ? 0 : rnd.between(1, 30));
        r.number("VIP", rnd.between(0, 1));
        r.text("SUBGRUPO_ACESORIOS", i % 3 == 0 ? "S" : i % 3 == 1 ? "N" : "");
        r.text("MASCARA_REFERENCIA", i % 4 == 0 ? "999.999" : i % 4 == 1 ? "AA-9999" : "");
        r.number("ID_VENDEDOR", reference(rnd, i, 0, c.plan.sellers, 30, &dangling));
        r.amount("TAXA_COMISSAO", rnd.between(0, 1000));
        sink.add(r, dangling);
    }
}

void sellers(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "VEN"));
    for (int i = 0; i < c.plan.sellers && sink.ok(); ++i) {
        Filler r = sink.record();
        int dangling = 0;
        const int id = i + 1;
        r.number("ID", id);
        r.number("ATIVO", rnd.chance(80) ? 1 : 0);
        r.number("TIPO", rnd.between(1, 2));
        std::string name = personName(rnd);
        if (i % 20 == 6) {
            name = fullWidth("Maria da Conceição Gonçalves Magalhães ", 40);
        } else if (i % 20 == 9) {
            name = "Antônio D'Ávila";
        }
        r.text("NOME", name);
        r.text("ENDER", address(rnd));
        r.text("BAIRRO", rnd.pick(kDistricts));
        int city = rnd.between(0, static_cast<int>(kCities.size()) - 1);
        r.number("ID_MUNICIPIO", i % 7 == 5 ? 0 : city + 1);
        r.text("MUNIC", kCities[static_cast<std::size_t>(city)].name);
        r.text("UF", kCities[static_cast<std::size_t>(city)].state);
        r.text("CEP", zipCode(rnd, i));
        r.text("IE", i % 3 == 0 ? "ISENTO" : digits(rnd, 9));
        r.text("CGCPF", cpf(rnd));
        r.text("CONTATO", i % 4 == 0 ? "" : std::string(rnd.pick(kFirstNames)));
        r.text("FONE", phone(rnd));
        r.text("FAX", i % 3 == 0 ? phone(rnd) : "");
        r.text("CELULAR", "(48) 9" + digits(rnd, 4) + "-" + digits(rnd, 4));
        r.text("E_MAIL", i % 5 == 2 ? "" : "vendedor" + std::to_string(id) + "@exemplo.com.br");
        r.number("DATA", i % 6 == 3 ? 0 : day(2000, 1, 1) + rnd.between(0, 3000));
        r.number("ID_TIPO", rnd.between(0, 3));
        r.text("LOGIN", i % 8 == 7 ? "" : "VEND" + std::to_string(id));
        r.number("ORIGEM_COM", rnd.between(0, 1));
        r.amount("TAXA_COM", i % 15 == 10 ? -150 : rnd.between(0, 1000));
        r.amount("TAXA_COM2", rnd.between(0, 500));
        r.text("FORMA_PAG", i % 3 == 0 ? "V" : i % 3 == 1 ? "P" : "");
        r.number("DT_NASCIMENTO", i % 5 == 4 ? 0 : day(1950, 1, 1) + rnd.between(0, 15000));
        if (i % 20 == 3) {
            r.text("DADOS_ADICIONAIS", fullWidth("Observações do vendedor – região sul. ", 999));
        } else if (i % 3 == 1) {
            r.text("DADOS_ADICIONAIS",
                   "Atende a região \"Grande Florianópolis\".\r\nPrefere contato por e-mail.");
        }
        r.number("EXP_SAR", rnd.between(0, 1));
        // Supervisors are among the first sellers.
        std::int64_t supervisor = 0;
        if (dangles(i)) {
            supervisor = danglingId(i, c.plan.sellers);
            ++dangling;
        } else if (rnd.chance(40)) {
            supervisor = rnd.between(1, std::min(3, c.plan.sellers));
        }
        r.number("ID_SUPERVISOR", supervisor);
        r.amount("TAXA_COM_SUPER", supervisor == 0 ? 0 : 150);
        constexpr std::array<std::string_view, 4> kSupervisorPay = {"V", "0", "", "P"};
        r.text("FORMA_PAG_SUPER", kSupervisorPay[static_cast<std::size_t>(i % 4)]);
        sink.add(r, dangling);
    }
}

void partners(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "SOC"));
    constexpr std::array<std::string_view, 4> kNationality = {"Brasileira", "Portuguesa",
                                                              "Italiana", ""};
    constexpr std::array<std::string_view, 4> kRole = {"Sócio-gerente", "Sócio", "Administrador",
                                                       ""};
    for (int i = 0; i < c.plan.partners && sink.ok(); ++i) {
        Filler r = sink.record();
        int dangling = 0;
        r.number("ID_CLIENTE", reference(rnd, i, 0, c.plan.clients, 0, &dangling));
        r.text("NOME", i % 15 == 7 ? fullWidth("José Gonçalves de Magalhães Júnior ", 40)
                                   : personName(rnd));
        r.text("CPF", cpf(rnd));
        r.text("NACIONA", rnd.pick(kNationality));
        r.number("MA_ENTRADA", i % 9 == 2 ? 0 : day(1990, 1, 1) + rnd.between(0, 6500));
        r.amount("VL_QUOTAS", i % 6 == 1 ? 0 : rnd.between(100000, 50000000));
        r.text("FUNCAO", rnd.pick(kRole));
        sink.add(r, dangling);
    }
}

void paymentForms(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "FORPAG"));
    constexpr std::array<std::string_view, 10> kForms = {
        "À vista",           "30 dias",        "30/60",        "30/60/90",     "Cartão de crédito",
        "Cheque pré-datado", "Boleto 28 dias", "Entrada + 2x", "28/56/84/112", "Depósito em conta"};
    constexpr std::array<int, 10> kInstalments = {0, 1, 2, 3, 1, 2, 1, 3, 4, 1};
    constexpr std::array<double, 5> kRounding = {0, 0.01, 0.05, 0.1, 0.5};
    c.formInstalments.clear();
    for (int i = 0; i < c.plan.paymentForms && sink.ok(); ++i) {
        Filler r = sink.record();
        const auto kind = static_cast<std::size_t>(i % static_cast<int>(kForms.size()));
        r.number("ID", i + 1);
        std::string name(kForms[kind]);
        if (i >= static_cast<int>(kForms.size())) {
            name += " (" + std::to_string(i / static_cast<int>(kForms.size()) + 1) + ")";
        }
        r.text("DESCR", i % 10 == 9 && i > 10 ? "" : name);
        r.amount("DESCO", kind == 0 ? 300 : 0);
        r.amount("ACRESC", kind >= 3 ? rnd.between(0, 500) : 0);
        const int instalments = kInstalments[kind];
        c.formInstalments.push_back(instalments);
        r.number("NUMPARC", instalments);
        r.number("FRETE", rnd.between(0, 1));
        r.number("IPI", rnd.between(0, 1));
        r.real("ARRED", rnd.pick(kRounding));
        r.number("COBR_BAN", kind == 6 ? 1 : 0);
        r.number("INT_SAPI", rnd.between(0, 1));
        r.number("LANCAR_FILA_CF", rnd.between(0, 1));
        r.number("ATIVA", i % 7 == 6 ? 0 : 1);
        r.number("ID_CARTEIRA", rnd.between(0, 5));
        r.number("ID_PORTADOR", rnd.between(0, 5));
        r.number("FORMA_PAGTO_NORMAL", rnd.between(0, 1));
        r.number("TIPO_CORRENTISTA", rnd.between(0, 2));
        // 1 is "cash"; 2 is a value some installations stored by mistake.
        r.number("PAGTO_AVISTA", kind == 0 ? 1 : kind == 9 ? 2 : 0);
        r.number("ICMS_ANT", i % 4 == 3 ? 1 : 0);
        r.number("DIAS_ICMS_ANT", i % 4 == 3 ? (i % 8 == 7 ? -15 : 30) : 0);
        sink.add(r);
    }
}

void paymentTerms(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "PRA"));
    const int forms = static_cast<int>(c.formInstalments.size());
    for (int f = 0; f < forms && sink.ok(); ++f) {
        const int instalments = c.formInstalments[static_cast<std::size_t>(f)];
        const int step = rnd.chance(50) ? 30 : 28;
        for (int k = 1; k <= instalments && sink.ok(); ++k) {
            Filler r = sink.record();
            r.number("ID", f + 1);
            r.number("NUMPARC", k);
            r.number("PRAZO", step * k);
            const int share = 10000 / instalments;
            r.amount("PORPAG", k < instalments ? share : 10000 - share * (instalments - 1));
            sink.add(r);
        }
        // Terms left behind by a payment form deleted long ago.
        if (f % 10 == 4) {
            Filler r = sink.record();
            r.number("ID", forms + 1 + f / 10);
            r.number("NUMPARC", 1);
            r.number("PRAZO", 30);
            r.amount("PORPAG", 10000);
            sink.add(r, 1);
        }
    }
}

void priceLists(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "PAUTA"));
    constexpr std::array<std::string_view, 5> kLists = {
        "Tabela varejo", "Tabela atacado", "Promoção de verão", "Construtoras – especial",
        "Revendas, região sul"};
    for (int i = 0; i < c.plan.priceLists && sink.ok(); ++i) {
        Filler r = sink.record();
        const int id = i + 1;
        r.number("ID", id);
        r.text("NUM_PAUTA", i % 5 == 3 ? "TABELA-001" : "P" + std::to_string(2000 + id));
        r.number("DT_CADAST", i % 5 == 4 ? 0 : day(2006, 1, 1) + rnd.between(0, 1000));
        r.text("DESCRICAO", std::string(kLists[static_cast<std::size_t>(i % 5)]) +
                                (i >= 5 ? " " + std::to_string(i / 5 + 1) : ""));
        r.number("ATIVO", i % 5 == 2 ? 0 : 1);
        for (int e = 0; e < 4; ++e) {
            r.amount("PERC_ACRESC", rnd.between(-500, 3000), e);
            r.amount("PERC_COMISS", rnd.between(0, 800), e);
        }
        r.number("BLOQUEAR_PRECO", rnd.between(0, 1));
        if (i % 5 != 4) {
            const calendar::DayNumber start = day(2008, 1, 1) + rnd.between(0, 365);
            r.number("DT_INI", start);
            r.number("DT_FIM", i % 5 == 1 ? 0 : start + rnd.between(30, 365));
        }
        sink.add(r);
    }
}

void priceListItems(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "PAUXPRO"));
    int index = 0;
    for (int list = 1; list <= c.plan.priceLists && sink.ok(); ++list) {
        const int first = rnd.between(1, 500);
        const int stride = rnd.between(1, 7);
        std::int64_t previousProduct = 0;
        for (int k = 0; k < c.plan.itemsPerList && sink.ok(); ++k, ++index) {
            Filler r = sink.record();
            int dangling = 0;
            std::int64_t listId = list;
            if (dangles(index)) {
                listId = danglingId(index, c.plan.priceLists);
                ++dangling;
            }
            r.number("ID_PAUTA", listId);
            // Now and then the same product twice on one list: the second is not converted.
            std::int64_t product = index % 50 == 25 && k > 0 ? previousProduct : first + k * stride;
            previousProduct = product;
            r.number("ID_PROD", product);
            const std::int64_t price = rnd.between(100, 5000000);  // 0.0100 .. 500.0000
            r.amount("PRECO1", price);
            r.amount("PRECO2", price * 11 / 10);
            r.amount("PRECO3", price * 12 / 10);
            r.amount("CST_REP", price * 7 / 10);
            r.amount("MARGEM1", index % 30 == 17 ? -125000 : rnd.between(0, 800000));
            r.amount("MARGEM2", rnd.between(0, 800000));
            sink.add(r, dangling);
        }
    }
}

void loads(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "CAR"));
    constexpr std::array<std::string_view, 4> kSituation = {"A", "F", "C", ""};
    constexpr std::array<std::string_view, 4> kCalculation = {"P", "V", "K", ""};
    for (int i = 0; i < c.plan.loads && sink.ok(); ++i) {
        Filler r = sink.record();
        int dangling = 0;
        r.number("ID", i + 1);
        std::string destination =
            "Entrega " + std::string(kCities[static_cast<std::size_t>(i) % kCities.size()].name);
        if (i % 15 == 8) {
            destination = fullWidth("Rota litoral norte – Itajaí, Balneário ", 40);
        } else if (i % 15 == 11) {
            destination = "";
        }
        r.text("DESTI", destination);
        r.amount("CSTFRETE", rnd.between(0, 500000));
        r.number("PRSAIDA", i % 10 == 6 ? 0 : day(2008, 1, 1) + rnd.between(0, 700));
        r.text("SITUACAO", rnd.pick(kSituation));
        r.number("ID_TRANSPORTADOR", reference(rnd, i, 7, c.plan.carriers, 30, &dangling));
        r.number("ID_VEICULO", reference(rnd, i, 0, c.plan.vehicles, 15, &dangling));
        r.text("TIPO_CALCULO", rnd.pick(kCalculation));
        const std::int64_t quantity = rnd.between(0, 500000);  // 0.00 .. 5000.00
        const std::int64_t rate = rnd.between(0, 2000);        // 0.00 .. 20.00
        r.amount("QTD_CALCULO", quantity);
        r.amount("VALOR_CALCULO", rate);
        r.amount("TOTAL_CALCULO", quantity * rate / 100);
        if (i % 15 == 4) {
            r.text("OBS", fullWidth("Carga frágil; conferir lacres, notas e canhotos. ", 499));
        } else if (i % 3 == 0) {
            r.text("OBS", "Descarga pela rua de trás.\r\nLigar antes: " + phone(rnd));
        }
        sink.add(r, dangling);
    }
}

void notes(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "NF"));
    const int count = c.plan.notes;
    const calendar::DayNumber first = day(2008, 6, 1);
    const calendar::DayNumber lastOld = day(2008, 10, 31);  // notes after it get an NSU
    std::int64_t nsu = 0;
    c.noteCfops.clear();
    for (int i = 0; i < count && sink.ok(); ++i) {
        Filler r = sink.record();
        int dangling = 0;
        const int id = i + 1;
        r.number("ID", id);
        // A reserved-number placeholder: series "**", no direction, no date. The conversion
        // skips it (and its items and tax lines with it); a "**" note with a date is converted.
        const bool placeholder = i % 40 == 17;
        const bool exit = rnd.chance(80);
        constexpr std::array<int, 3> kExitCfops = {5102, 6102, 5405};
        constexpr std::array<int, 2> kEntryCfops = {1102, 2102};
        int cfop = exit ? rnd.pick(kExitCfops) : rnd.pick(kEntryCfops);
        calendar::DayNumber issued =
            first + static_cast<calendar::DayNumber>(std::int64_t{i} * 395 / std::max(count, 1)) +
            rnd.between(0, 2);
        if (i == count / 3) {
            issued = lastOld;  // the last day without NSU
        } else if (i == count / 3 + 1) {
            issued = day(2008, 11, 3);
        } else if (i % 40 == 29) {
            issued = 0;  // a note that lost its date
        }
        std::int64_t number = 1000 + id;
        if (i % 100 == 44) {
            number = 0;  // its items are skipped: the conversion reads the number back
        } else if (i % 100 == 71) {
            number = 1234567;  // more digits than the invoice number's six
        }
        std::string series = i % 40 == 37 ? "**" : i % 10 == 3 ? "U" : "1";
        std::string direction = exit ? "S" : "E";
        // A quote in a text of one or two characters (here, the state and the revenue flag):
        // a statement that writes it between quotes without doubling it breaks.
        if (i % 100 == 58) {
            direction = "'";
        }
        if (placeholder) {
            series = "**";
            direction = "";
            issued = 0;
            cfop = 0;
        }
        c.noteCfops.push_back(cfop);
        r.number("NUMER", number);
        r.text("SERIE", series);
        r.text("SAIENT", direction);
        r.number("CFOP", cfop);
        r.number("DTEMI", issued);
        r.number("DTSE", issued == 0 || i % 7 == 3 ? 0 : issued + rnd.between(0, 3));
        r.number("HRSAI", i % 6 == 2 ? 0 : clockTime(rnd.between(7, 19), rnd.between(0, 59)));
        r.number("IDCLIENTE", reference(rnd, i, 0, c.plan.clients, 10, &dangling));
        std::string name = personName(rnd);
        if (i % 25 == 12) {
            name = fullWidth("Comércio de Materiais de Construção Olho d'Água ", 50);
        } else if (i % 25 == 18) {
            name = "Pingo d'Água Distribuidora Ltda";
        } else if (i % 25 == 21) {
            name = "";
        }
        r.text("NOME", name);
        r.text("CGCPF", taxId(rnd, i));
        r.text("ENDER", address(rnd));
        r.text("BAIRR", rnd.pick(kDistricts));
        r.text("CEP", zipCode(rnd, i));
        const City& city = kCities[static_cast<std::size_t>(rnd.between(0, 9))];
        r.text("MUNIC", city.name);
        r.text("FONEFAX", phone(rnd));
        r.text("UF", i % 50 == 21    ? "XX"
                     : i % 50 == 33  ? ""
                     : i % 100 == 46 ? "S'"
                                     : std::string(city.state));
        r.text("IE", i % 4 == 2 ? "ISENTO" : digits(rnd, 9));
        const std::int64_t products = rnd.between(1000, 5000000);  // 10.00 .. 50000.00
        const std::int64_t discount = rnd.chance(20) ? products / 20 : 0;
        const std::int64_t freight = rnd.chance(30) ? rnd.between(1000, 50000) : 0;
        const std::int64_t ipi = rnd.chance(25) ? products / 10 : 0;
        r.amount("VLDESCO", discount);
        r.amount("VLACRES", 0);
        r.amount("BASEICMS", products - discount);
        r.amount("VLICMS", (products - discount) * 17 / 100);
        r.amount("BASEICMSSUB", cfop == 5405 ? products : 0);
        r.amount("VLICMSSUB", cfop == 5405 ? products * 7 / 100 : 0);
        r.amount("VLTOTPROD", products);
        r.amount("VLFRETE", freight);
        r.amount("VLSEGUR", 0);
        r.amount("OUTRDESP", i % 33 == 16 ? -500 : 0);
        r.amount("VLTOTIPI", ipi);
        r.amount("TOT_SERVICOS", 0);
        r.amount("BC_ISSQN", 0);
        r.amount("ALIQ_ISSQN", 0);
        r.amount("TOT_ISSQN", 0);
        r.amount("TOT_IRF", 0);
        r.amount("VLTOTNF", products - discount + freight + ipi);
        r.number("IDTRANS", reference(rnd, i, 7, c.plan.carriers, 50, &dangling));
        r.text("PLACA_VEICULO", i % 3 == 0 ? plate(rnd) : "");
        r.number("FRETE", i % 9 == 4 ? 3 : rnd.between(0, 2));
        r.text("QUANT", std::to_string(rnd.between(1, 40)));
        r.text("ESPEC", i % 2 == 0 ? "Caixas" : "Volumes");
        r.text("MARCA", i % 5 == 0 ? "" : "S/M");
        r.text("NUMERO", "");
        r.number("PESOBRUTO", i % 60 == 41 ? -12 : rnd.between(1, 2000));
        r.number("PESOLIQU", rnd.between(1, 1800));
        r.amount("VLENTRADA", 0);
        r.text("OBS_NF1", i % 4 == 0 ? "Pedido do cliente nº " + std::to_string(id * 3) : "");
        r.text("OBS_NF2",
               i % 20 == 5 ? fullWidth("Mercadoria sujeita a ICMS-ST, art. 32. ", 75) : "");
        r.number("FORMAP", c.plan.paymentForms == 0 || rnd.chance(10)
                               ? 0
                               : rnd.between(1, c.plan.paymentForms));
        r.number("CTR", 0);
        // Order numbers repeat: a later note of the same order takes the number over.
        r.number("NUMPED", rnd.chance(70) ? 0 : 300 + rnd.between(0, std::max(1, count / 8)));
        constexpr std::array<int, 10> kStatus = {0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
        const int status = rnd.pick(kStatus);
        r.number("SITUA", status);
        r.number("NF_V_NO", 0);
        r.number("NF_V_DT", 0);
        r.number("NCF", rnd.chance(20) ? rnd.between(1, 99999) : 0);
        r.amount("VL_CTR", 0);
        r.text("MOTIVO_CANCELAMENTO", status == 3 ? "Erro de digitação no valor" : "");
        if (i % 50 == 9) {
            r.text("DADOS_ADIC", fullWidth("Documento emitido por ME ou EPP optante pelo "
                                           "Simples Nacional; não gera crédito de IPI. ",
                                           999));
        } else if (i % 50 == 11) {
            r.text("DADOS_ADIC", "   ");
        } else if (rnd.chance(40)) {
            r.text("DADOS_ADIC", "Entregar no depósito, horário comercial.\r\nFrete: \"CIF\".");
        }
        r.number("NUM_CTC", 0);
        const bool coupon = i % 30 == 14;
        r.number("CF_ID_MAQECF", coupon ? rnd.between(1, 3) : 0);
        r.number("CF_NUMERO", coupon ? rnd.between(1, 999999) : 0);
        // Notes up to the last day without NSU carry their own stamp; some later ones do too.
        const bool stamped = !placeholder && issued != 0 && (issued < lastOld || i % 10 == 0);
        if (stamped) {
            ++nsu;
            r.amount("NSU", nsu);
            r.number("NSU_DATA", issued);
            r.number("NSU_HORA", clockTime(rnd.between(7, 19), rnd.between(0, 59)));
            r.number("DATA_IMPRESSAO", issued);
            r.number("HORA_IMPRESSAO", clockTime(rnd.between(7, 19), rnd.between(0, 59)));
        }
        constexpr std::array<std::string_view, 3> kRevenue = {"S", "N", ""};
        const std::string_view revenue = rnd.pick(kRevenue);
        r.text("RECEITA_EMITIDA", i % 100 == 63 ? "'" : revenue);
        const bool rural = i % 20 == 8;
        r.amount("BC_FUNRURAL", rural ? products : 0);
        r.amount("ALIQ_FUNRURAL", rural ? 230 : 0);
        r.amount("VL_FUNRURAL", rural ? products * 23 / 1000 : 0);
        r.amount("BC_ICMSST_COBRANT", 0);
        r.amount("VL_ICMSST_COBRANT", 0);
        r.amount("ALIQ_ICMSAPROV", 0);
        r.amount("VL_ICMSAPROV", 0);
        sink.add(r, dangling);
    }
}

void carriers(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "TRA"));
    for (int i = 0; i < c.plan.carriers && sink.ok(); ++i) {
        Filler r = sink.record();
        r.number("ID", i + 1);
        std::string name = "Transportes " + std::string(rnd.pick(kSurnames)) + " Ltda";
        if (i % 10 == 3) {
            name = fullWidth("Expresso Rodoviário São Cristóvão & Filhos ", 40);
        } else if (i % 10 == 8) {
            name = "";
        }
        r.text("NOME", name);
        r.text("ENDER", address(rnd));
        r.text("MUNIC", kTypedCities[static_cast<std::size_t>(i) % kTypedCities.size()]);
        r.text("UF", i % 10 == 6 ? "XX" : i % 20 == 1 ? "S'" : "SC");
        r.text("CGCPF", taxId(rnd, i));
        r.text("IE", digits(rnd, i % 10 == 2 ? 20 : 9));
        r.text("PLACA", i % 4 == 3 ? "" : plate(rnd));
        r.text("UFPLACA", i % 4 == 3 ? "" : "SC");
        r.text("FONE",
               i % 10 == 5 ? fullWidth("(48) 3241-0000 / (48) 9988-7766 ", 30) : phone(rnd));
        r.text("OBS_NF", i % 3 == 0 ? "Frete por conta do destinatário" : "");
        r.number("ATIVO", i % 5 == 4 ? 0 : 1);
        r.number("ID_FORNECEDOR", 0);
        sink.add(r);
    }
}

void noteItems(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "NFD"));
    constexpr std::array<std::string_view, 12> kCst = {"000", "010", "020", "040", "041", "060",
                                                       "090", "045", "290", "110", "",    "500"};
    constexpr std::array<std::string_view, 6> kUnits = {"UN", "KG", "CX", "M2", "PC", "L"};
    constexpr std::array<int, 5> kIcmsRates = {0, 700, 1200, 1700, 1800};
    int index = 0;
    for (std::size_t note = 0; note < c.noteCfops.size() && sink.ok(); ++note) {
        const int lines = rnd.between(1, 5);
        for (int line = 1; line <= lines && sink.ok(); ++line, ++index) {
            Filler r = sink.record();
            int dangling = 0;
            r.number("ID_NFDET", index + 1);
            std::int64_t noteId = static_cast<std::int64_t>(note) + 1;
            if (dangles(index)) {
                noteId = danglingId(index, static_cast<int>(c.noteCfops.size()));
                ++dangling;
            }
            r.number("ID_NF", noteId);
            r.number("NUM_ORDEM", line);
            const int kind = rnd.between(0, 19);
            r.text("TIPO", kind < 14 ? "P" : kind < 18 ? "S" : kind == 18 ? "" : "X");
            r.number("CFOP", c.noteCfops[note]);
            r.number("IDPRODU", index % 100 == 7 ? 1234567 : rnd.between(1, 99999));
            r.text("DESCR", index % 60 == 31
                                ? fullWidth("Kit completo de ferragens para portas de correr, "
                                            "com trilho, roldanas e batentes – ",
                                            120)
                                : std::string(rnd.pick(kProducts)));
            if (index % 100 == 11) {
                r.text("COMPLEMENTO", fullWidth("Lote 2008/11, validade indeterminada. ", 1023));
            } else if (index % 97 == 5) {
                r.text("COMPLEMENTO", fullWidth("Número de série conforme etiqueta. ", 600));
            }
            r.text("CF", index % 3 == 0 ? "A" : index % 3 == 1 ? "B" : "");
            r.text("CST", rnd.pick(kCst));
            r.text("UNIDA", rnd.pick(kUnits));
            std::int64_t quantity = rnd.between(1, 500000);  // 0.001 .. 500.000
            if (index % 150 == 77) {
                quantity = -1000;  // a return typed as a negative quantity
            } else if (index % 150 == 99) {
                quantity = 0;
            }
            const std::int64_t unitPrice = rnd.between(100, 99999999);  // 0.01 .. 9999.9999
            const std::int64_t total = quantity * unitPrice / 100000;   // 2 places
            r.amount("QTD", quantity);
            r.amount("VLUNIT", unitPrice);
            r.amount("VLTOT", total);
            r.amount("VL_DESC", rnd.chance(15) ? total / 20 : 0);
            r.amount("VL_ACRESC", rnd.chance(10) ? 550 : 0);
            r.number("COD_NCM", rnd.chance(10) ? 0 : rnd.between(10000000, 99999999));
            r.number("ID_TES", c.plan.tes == 0 || rnd.chance(20) ? 0 : rnd.between(1, c.plan.tes));
            r.number("ID_ST", reference(rnd, index, 7, c.plan.taxSituations, 25, &dangling));
            const std::int64_t base = total > 0 ? total : 0;
            const int rate = rnd.pick(kIcmsRates);
            r.amount("BASE_ICMS", base);
            r.amount("ALIQICMS", rate);
            r.amount("VALOR_ICMS", base * rate / 10000);
            r.amount("ISENTAS_ICMS", rate == 0 ? std::min<std::int64_t>(base, 9999999) : 0);
            r.amount("OUTRAS_ICMS", 0);
            const bool ipi = rnd.chance(30);
            r.amount("BASE_IPI", ipi ? base : 0);
            r.amount("ALIQIPI", ipi ? 500 : 0);
            r.amount("VLIPI", ipi ? base / 20 : 0);
            r.amount("ISENTAS_IPI", ipi ? 0 : base);
            r.amount("OUTRAS_IPI", 0);
            r.amount("BASE_ICMS_ST", c.noteCfops[note] == 5405 ? base : 0);
            r.amount("VALOR_ICMS_ST", c.noteCfops[note] == 5405 ? base * 7 / 100 : 0);
            std::int64_t pisBase = rnd.chance(60) ? base : 0;
            if (index % 80 == 23) {
                pisBase = -1500;
            } else if (index % 80 == 57) {
                pisBase = 1;  // 0.01
            }
            r.amount("BASE_PIS", pisBase);
            r.amount("ALIQ_PIS", pisBase > 0 ? 165 : 0);
            r.amount("VALOR_PIS", pisBase > 0 ? pisBase * 165 / 10000 : 0);
            const std::int64_t cofinsBase = index % 80 == 23 ? -1500 : pisBase;
            r.amount("BASE_COFINS", cofinsBase);
            r.amount("ALIQ_COFINS", cofinsBase > 0 ? 760 : 0);
            r.amount("VALOR_COFINS", cofinsBase > 0 ? cofinsBase * 760 / 10000 : 0);
            const bool service = kind >= 14 && kind < 18;
            r.amount("BC_ISSQN", service ? base : 0);
            r.amount("ALIQ_ISSQN", service ? 500 : 0);
            r.amount("VL_ISSQN", service ? base / 20 : 0);
            r.number("ID_MUNOCO_ISSQN", service && index % 2 == 0 ? kCities[0].code : 0);
            r.number("COD_CLASS_SERVICO", service ? 1401 : 0);
            sink.add(r, dangling);
        }
    }
}

void taxSituations(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "ST"));
    constexpr std::array<std::string_view, 8> kNames = {
        "Tributado integralmente",  "Isento",          "Substituição tributária",
        "Redução de base – 41,67%", "Não tributado",   "Serviços (ISSQN)",
        "Suspensão do IPI",         "Simples Nacional"};
    constexpr std::array<std::string_view, 5> kEcfCodes = {"T18", "F", "I", "N", "T07"};
    for (int i = 0; i < c.plan.taxSituations && sink.ok(); ++i) {
        Filler r = sink.record();
        const auto kind = static_cast<std::size_t>(i % 8);
        r.number("ID", i + 1);
        r.text("DESCR",
               std::string(kNames[kind]) + (i >= 8 ? " " + std::to_string(i / 8 + 1) : ""));
        r.amount("BASE_IPI", 10000);
        r.amount("ALIQIPI", kind == 0 ? 500 : kind == 6 ? 1000 : 0);
        r.amount("ISENTOS_IPI", kind == 1 ? 10000 : 0);
        r.amount("OUTROS_IPI", 0);
        r.number("CST_ORIGEM", rnd.between(0, 2));
        const std::string_view ecf = kEcfCodes[kind % kEcfCodes.size()];
        r.text("ECF_COD_ST", ecf);
        r.text("ECF_ST", ecf.substr(0, 1));
        r.amount("ECF_ALIQUOTA", ecf == "T18" ? 1800 : ecf == "T07" ? 700 : 0);
        const bool contributions = kind != 1 && kind != 4;
        r.number("CALC_PIS", contributions ? 1 : 0);
        r.amount("ALIQ_PIS", contributions ? 65 : 0);
        r.number("CALC_COFINS", contributions ? 1 : 0);
        r.amount("ALIQ_COFINS", contributions ? 300 : 0);
        r.number("ATIVO", i % 8 == 7 ? 0 : 1);
        r.amount("TAXA_BC_ISSQN", kind == 5 ? 10000 : 0);
        r.amount("ALIQ_ISSQN", kind == 5 ? 500 : 0);
        r.number("COD_CLASS_SERVICO", kind == 5 ? 1401 : 0);
        r.amount("BASE_CSLL", 3200);
        r.amount("ALIQ_CSLL", 900);
        r.amount("BASE_IRPJ", kind == 5 ? 3200 : 800);
        r.amount("ALIQ_IRPJ", 1500);
        r.number("CREDITO_ICMS_SIMPLES", kind == 7 ? 1 : 0);
        sink.add(r);
    }
}

void stateTaxes(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "STI"));
    constexpr std::array<std::string_view, 6> kStates = {"SC", "PR", "RS", "SP", "MG", "BA"};
    constexpr std::array<int, 11> kCodes = {0, 10, 20, 30, 40, 41, 50, 51, 60, 70, 90};
    int index = 0;
    for (int situation = 1; situation <= c.plan.taxSituations && sink.ok(); ++situation) {
        // Three different states per situation, "SC" first (the primary key is both).
        const int second = rnd.between(1, 5);
        const int third = second == 5 ? 1 : second + 1;
        for (int s : {0, second, third}) {
            if (!sink.ok()) {
                break;
            }
            Filler r = sink.record();
            int dangling = 0;
            std::int64_t owner = situation;
            if (dangles(index)) {
                owner = danglingId(index, c.plan.taxSituations);
                ++dangling;
            }
            r.number("IDST", owner);
            // Now and then the second state mistyped with a quote: still one of a kind within
            // its situation, so (IDST, UF) stays unique.
            r.text("UF", index % 30 == 10 ? "S'" : kStates[static_cast<std::size_t>(s)]);
            const int code = kCodes[static_cast<std::size_t>(index) % kCodes.size()];
            r.amount("BASEC", code == 20 || code == 70 ? 4167 : 10000);
            r.amount("ALIQ", s == 0 ? 1700 : 1200);
            r.amount("ISENT", code == 40 || code == 41 ? 10000 : 0);
            r.amount("OUTRA", code == 90 ? rnd.between(0, 10000) : 0);
            r.number("CST_TRIB_ICMS", code);
            r.amount("ALIQ_ICMS_SUBST", code == 10 || code == 30 || code == 70 ? 1700 : 0);
            r.amount("TAXA_MVA_ICMSST", code == 10 || code == 30 || code == 70 ? 3500 : 0);
            r.number("SOMAR_ICMS_ST_NF", rnd.between(0, 1));
            r.number("COD_MENSAGEMNF1", rnd.between(0, 20));
            r.number("COD_MENSAGEMNF2", rnd.chance(70) ? 0 : rnd.between(1, 20));
            sink.add(r, dangling);
            ++index;
        }
    }
}

void serviceOrders(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "OS"));
    constexpr std::array<std::string_view, 5> kDefects = {"Não liga", "Ruído excessivo no motor",
                                                          "Vazamento de óleo", "Display apagado",
                                                          "Troca de peça – garantia"};
    for (int i = 0; i < c.plan.serviceOrders && sink.ok(); ++i) {
        Filler r = sink.record();
        int dangling = 0;
        r.number("NUMERO", kFirstServiceOrder + i);
        r.number("ID_CLIENTE", reference(rnd, i, 0, c.plan.clients, 0, &dangling));
        const bool undated = i % 13 == 6;
        const calendar::DayNumber called = day(2007, 1, 1) + rnd.between(0, 900);
        r.number("DT_CHAMADA", undated ? 0 : called);
        r.number("DT_AGENDAMENTO", undated || i % 4 == 1 ? 0 : called + rnd.between(0, 10));
        r.number("ID_TIPO", rnd.between(1, 4));
        const int situation = rnd.between(0, 3);
        r.number("SITUACAO", situation);
        r.number("ID_PRODUTO", rnd.between(1, 99999));
        r.text("PLACA_VEIC", i % 3 == 0 ? plate(rnd) : "");
        r.text("NUM_SERIE", i % 3 == 1 ? "SN-" + digits(rnd, 10) : "");
        r.number("DT_COMPRA", undated || i % 2 == 0 ? 0 : called - rnd.between(30, 700));
        r.text("NUM_NF", i % 2 == 1 ? digits(rnd, 6) : "");
        r.number("ID_LOJA", rnd.between(0, 1));
        r.number("ID_RECLAMACAO", rnd.between(0, 12));
        r.text("DEF_CONSTATADO", situation >= 2 ? std::string(rnd.pick(kDefects)) : "");
        r.text("PROVIDENCIAS", situation >= 2 ? "Substituída a peça e testado o equipamento." : "");
        r.number("ID_TECNICO", reference(rnd, i, 7, c.plan.technicians, 20, &dangling));
        r.number("DT_FECHAMENTO", situation == 3 && !undated ? called + rnd.between(1, 30) : 0);
        const std::int64_t labour = rnd.between(0, 50000);
        const std::int64_t parts = rnd.between(0, 90000);
        const std::int64_t travel = rnd.chance(30) ? rnd.between(1000, 8000) : 0;
        r.amount("VL_MAOBRA", labour);
        r.amount("VL_PECAS", parts);
        r.amount("DESLOCAMENTO", travel);
        r.amount("TOTAL", labour + parts + travel);
        if (i % 20 == 11) {
            r.text("OBSERVACAO", fullWidth("Cliente pediu orçamento antes; aprovado por "
                                           "telefone em 12/03. ",
                                           255));
        } else if (i % 2 == 0) {
            r.text("OBSERVACAO", "Retirar no balcão");
        }
        r.number("ID_PRESTADORA", 0);
        r.amount("DESCONT", i % 10 == 5 ? -500 : 0);
        r.number("EMITIR_CONTROLE", rnd.between(0, 1));
        r.number("NR_VENDA", rnd.chance(30) ? rnd.between(1, 9999) : 0);
        r.text("PROD_DESCRI", rnd.pick(kProducts));
        r.text("PROD_MODELO", i % 3 == 2 ? "" : "MOD-" + digits(rnd, 3));
        r.text("DEFEITO_RECL", rnd.pick(kDefects));
        r.number("FORMA_PAG", c.plan.paymentForms == 0 || rnd.chance(25)
                                  ? 0
                                  : rnd.between(1, c.plan.paymentForms));
        r.amount("DESCP", 0);
        r.amount("DESCV", 0);
        r.number("KM_VEIC", i % 3 == 0 ? rnd.between(0, 300000) : 0);
        r.text("OBS_COMPL_DEFEITOS",
               i % 20 == 14 ? fullWidth("Defeito intermitente, aparece após aquecer. ", 400) : "");
        r.amount("HORA_TECNICO", rnd.between(0, 1000));
        r.number("ID_FORNECEDOR", 0);
        r.number("DATA_FORNECEDOR", 0);
        r.amount("VL_FORNECEDOR", 0);
        r.text("OBS_GARANTIA", i % 5 == 0 ? "Garantia de fábrica: 12 meses" : "");
        r.text("ACESSORIO", i % 4 == 0 ? "Cabo de força, controle remoto" : "");
        r.amount("TAXA_COM_PROD", rnd.between(0, 500));
        r.amount("TAXA_COM_SERV", rnd.between(0, 1000));
        sink.add(r, dangling);
    }
}

void serviceOrderLines(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "OSDET"));
    constexpr std::array<std::string_view, 3> kSituation = {"ABE", "FEC", ""};
    int index = 0;
    for (int order = 0; order < c.plan.serviceOrders && sink.ok(); ++order) {
        const int lines = rnd.between(0, 5);
        for (int line = 0; line < lines && sink.ok(); ++line, ++index) {
            Filler r = sink.record();
            int dangling = 0;
            std::int64_t number = kFirstServiceOrder + order;
            if (dangles(index)) {
                number = danglingId(index, c.plan.serviceOrders, kFirstServiceOrder);
                ++dangling;
            } else if (index % kDanglingPeriod == 3) {
                number = 0;  // a line without order: "none", ignored by the conversion
            }
            r.number("NUMERO_OS", number);
            r.number("ID_PRODUTO", rnd.between(1, 99999));
            r.number("ID_OCORRENCIA", rnd.between(0, 9));
            r.text("SITUACAO", rnd.pick(kSituation));
            r.amount("QUANTID", rnd.between(1, 10000));
            r.amount("VL_UNIT", rnd.between(0, 100000));
            r.amount("DESLOCAMENTO", rnd.chance(20) ? rnd.between(100, 5000) : 0);
            r.text("OBSERVACAO",
                   index % 30 == 8 ? fullWidth("Peça original, nota em anexo. ", 50) : "");
            r.number("LANCAR_CONTROL", rnd.between(0, 1));
            r.number("ID_OSREQ", c.plan.requisitions == 0 || rnd.chance(80)
                                     ? 0
                                     : rnd.between(1, c.plan.requisitions));
            sink.add(r, dangling);
        }
    }
}

void technicians(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "TEC"));
    constexpr std::array<std::string_view, 5> kShort = {"Zé", "Tião", "Marcão", "Gonça", ""};
    for (int i = 0; i < c.plan.technicians && sink.ok(); ++i) {
        Filler r = sink.record();
        r.number("ID", i + 1);
        std::string nick(kShort[static_cast<std::size_t>(i % 5)]);
        if (i >= 5 && !nick.empty()) {
            nick += " " + std::to_string(i / 5 + 1);
        }
        r.text("N_REDUZIDO", nick);
        r.text("NOME",
               i % 5 == 2 ? fullWidth("Marcos Antônio Simões Brandão ", 30) : personName(rnd));
        r.number("ID_PRESTADORA", 0);
        r.amount("DESCONT", rnd.between(0, 1000));
        r.number("ATIVO", i % 5 == 3 ? 0 : 1);
        sink.add(r);
    }
}

void cashEntries(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "LANOLD"));
    constexpr std::array<std::string_view, 5> kOrigin = {"CTP", "CTR", "MANUAL", "", "TRANSF"};
    constexpr std::array<std::string_view, 6> kNotes = {
        "Pagamento fornecedor", "Recebimento duplicata",   "Tarifa bancária",
        "Depósito em dinheiro", "Transferência – conta 2", ""};
    const int count = c.plan.cashEntries;
    for (int i = 0; i < count && sink.ok(); ++i) {
        Filler r = sink.record();
        int dangling = 0;
        const int id = i + 1;
        r.number("ID", id);
        r.number("BANCO", rnd.between(0, 3));
        const calendar::DayNumber moved = day(2008, 1, 1) + rnd.between(0, 600);
        r.number("DT_LANCTO", i % 9 == 4 ? 0 : moved - rnd.between(0, 5));
        r.number("DT_MOVTO", moved);
        r.text("NUMERO", rnd.chance(40) ? digits(rnd, 6) : "");
        std::int64_t value = rnd.between(100, 5000000);
        if (i % 25 == 10) {
            value = 0;  // not converted; entries linked to it lose the link
        } else if (i % 7 == 2) {
            value = -value;
        }
        r.amount("VALOR", value);
        constexpr std::array<std::string_view, 3> kDirection = {"D", "C", ""};
        r.text("DEB_CRE", kDirection[static_cast<std::size_t>(i % 11 == 5 ? 2 : i % 2)]);
        r.amount("SALDO", rnd.between(-10000000, 90000000));
        r.number("ID_NATUREZA", rnd.between(0, 30));
        r.text("COMPLEMENTO", i % 20 == 16 ? fullWidth("Ref. NF 001234, parcela 3/3 – ", 30)
                                           : std::string(rnd.pick(kNotes)));
        r.number("COMPENSADO", rnd.between(0, 1));
        std::int64_t link = 0;
        if (dangles(i)) {
            link = danglingId(i, count);
            ++dangling;
        } else if (i % 50 == 27) {
            link = -3;  // means "none", like 0
        } else if (i % 25 == 12) {
            link = id - 2;  // the zero-valued entry two before
        } else if (i % 25 == 15 && id + 6 <= count) {
            link = id + 6;  // an entry later in the file
        } else if (i >= 3 && rnd.chance(10)) {
            link = rnd.between(1, id - 1);
        }
        r.number("ID_LANCTO_VINCULADO", link);
        r.text("ORIGEM", rnd.pick(kOrigin));
        r.number("AP_RES_CONSIDERAR", rnd.between(0, 1));
        sink.add(r, dangling);
    }
}

void sectors(Context& c, Sink& sink) {
    Random rnd(streamSeed(c.seed, "PCPSETOR_OLD"));
    constexpr std::array<std::string_view, 6> kNames = {
        "Corte", "Dobra", "Solda", "Pintura – estufa", "Montagem", "Expedição"};
    for (int i = 0; i < c.plan.sectors && sink.ok(); ++i) {
        Filler r = sink.record();
        r.number("ID", i + 1);
        std::string name(kNames[static_cast<std::size_t>(i % 6)]);
        if (i >= 6) {
            name += " " + std::to_string(i / 6 + 1);
        }
        r.text("DESCR", i % 6 == 4 && i > 6 ? "" : name);
        r.amount("CUSTO_HORA", i % 7 == 3 ? -100 : rnd.between(1000, 20000));
        sink.add(r);
    }
}

struct Generator {
    std::string_view prefix;
    void (*generate)(Context&, Sink&);
};

// Forms before their terms and notes before their items (design note 3).
constexpr std::array<Generator, 18> kGenerators = {{
    {"GRU", &groups},
    {"VEN", &sellers},
    {"SOC", &partners},
    {"FORPAG", &paymentForms},
    {"PRA", &paymentTerms},
    {"PAUTA", &priceLists},
    {"PAUXPRO", &priceListItems},
    {"CAR", &loads},
    {"NF", &notes},
    {"TRA", &carriers},
    {"NFD", &noteItems},
    {"ST", &taxSituations},
    {"STI", &stateTaxes},
    {"OS", &serviceOrders},
    {"OSDET", &serviceOrderLines},
    {"TEC", &technicians},
    {"LANOLD", &cashEntries},
    {"PCPSETOR_OLD", &sectors},
}};

std::string fileNameOf(const legacy::LegacyFile& file) {
    return std::string(file.fileName()) + ".tps";
}

// A folder name inside the target folder that no other run uses at the same time.
fs::path scratchFolder(const fs::path& dir) {
    static std::atomic<int> counter{0};
    return dir / (".tavolen-demo-" + std::to_string(getpid()) + "-" +
                  std::to_string(counter.fetch_add(1)));
}

// ---- the SQL script

std::string sqlText(std::string_view text) {
    std::string s = "'";
    for (char c : text) {
        s += c;
        if (c == '\'') {
            s += '\'';
        }
    }
    return s + "'";
}

std::string units(std::int64_t value, int places) {
    return platform::Decimal::fromUnits(value, places)->toSql();
}

std::string isoDate(calendar::DayNumber d) {
    return d == 0 ? "NULL" : sqlText(calendar::formatIso(d));
}

// Multi-row INSERTs of one table, a few hundred rows per statement (small enough for any
// server's limits, large enough that the script loads in one round trip per statement).
class TableRows {
  public:
    TableRows(std::string table, std::string columns, std::string conflict)
        : table_(std::move(table)), columns_(std::move(columns)), conflict_(std::move(conflict)) {}

    void add(std::initializer_list<std::string> values) {
        std::string row = "(";
        bool first = true;
        for (const std::string& v : values) {
            row += (first ? "" : ", ") + v;
            first = false;
        }
        rows_.push_back(row + ")");
    }

    void writeTo(std::ostringstream& out) const {
        for (std::size_t at = 0; at < rows_.size(); at += kRowsPerStatement) {
            out << "INSERT INTO " << table_ << " (" << columns_ << ") VALUES\n";
            const std::size_t end = std::min(rows_.size(), at + kRowsPerStatement);
            for (std::size_t i = at; i < end; ++i) {
                out << "    " << rows_[i] << (i + 1 < end ? ",\n" : "\n");
            }
            out << "ON CONFLICT " << conflict_ << " DO NOTHING;\n";
        }
    }

  private:
    static constexpr std::size_t kRowsPerStatement = 500;
    std::string table_;
    std::string columns_;
    std::string conflict_;  // "(id_cliente)": the key whose existing rows are kept
    std::vector<std::string> rows_;
};

void resetSequence(std::ostringstream& out, std::string_view table, std::string_view column) {
    out << "SELECT setval(pg_get_serial_sequence('" << table << "', '" << column
        << "'), (SELECT MAX(" << column << ") FROM " << table << "), true);\n";
}

std::string sqlNumber(std::int64_t value) {
    return std::to_string(value);
}

// ---- rows a database in use holds before the conversion

// A few rows of each table that a conversion step writes into with an id offset, as a company
// already working with the new program has them. The largest id of each table sets its step's
// offset: collaborators up to 1000 give 2000 (the technicians step rounds to thousands), tax
// situations up to 12 and notes up to 2 give 10000. Tax situations belong to kOtherCompany
// only: the note-items step reads its own company's offset back from the first situation of
// that company (id_st - codigo), which must be a converted one.
struct Collaborator {
    int id;                 // id_colaborador, and codigo
    int company;            // id_empresa
    std::string_view name;  // nome
    std::string_view nick;  // apelido
    bool gone;              // dt_baixa set: no longer with the company
};
constexpr std::array<Collaborator, 4> kCollaborators = {{
    {1, kDemoCompany, "Carlos Eduardo Pires", "Cadu", false},
    {2, kOtherCompany, "Joana D'Arc Nóbrega", "Joana", false},
    {37, kOtherCompany, "Vinícius Würth", "", true},
    {1000, kDemoCompany, "Régis Falcão", "Falcão", false},
}};

struct DatabaseSituation {
    int id;                        // id_st, and codigo
    std::string_view description;  // descricao
    int ipiRate;                   // aliq_ipi in hundredths; cst_ipi '50' when set, '53' when 0
    std::string_view icmsCode;     // cst_icms of its gestao.sticms row for SC; "" for no row
};
constexpr std::array<DatabaseSituation, 3> kDatabaseSituations = {{
    {1, "Tributado integralmente", 500, "00"},
    {2, "Isento", 0, ""},
    {12, "Substituição tributária", 0, "60"},
}};

struct DatabaseNote {
    int id;                       // id_nf
    int company;                  // id_empresa
    std::string_view number;      // numero
    int year, month, dayOfMonth;  // dt_emissao and dt_saient
    std::string_view direction;   // tp_docto: "S" exit, "E" entry
    std::string_view recipient;   // nome_desrem
    std::int64_t value;           // vl_produtos and vl_nf, in cents
    int order;                    // num_pedido, 0 for none
};
// Valid under today's rules (status, direction, date and number set), so the note triggers
// accept them as they are; without items they move no stock. Order 300 is among the numbers
// the legacy notes carry, so the notes step may take it over from note 2.
constexpr std::array<DatabaseNote, 2> kDatabaseNotes = {{
    {1, kOtherCompany, "15", 2009, 1, 12, "E", "Auto Peças Pingo d'Água Ltda", 4599000, 0},
    {2, kDemoCompany, "900", 2009, 2, 3, "S", "Construtora Assunção & Filhos", 1250050, 300},
}};

struct DatabaseOrder {
    int id;                        // id_os
    int company;                   // id_empresa
    int number;                    // numero
    int technician;                // id_tecnico, one of kCollaborators
    std::string_view description;  // prod_descri
};
// Ids and numbers stay below kFirstServiceOrder: the orders step writes every legacy order
// with its number as id. Orders 2 and 3 have ids other than their numbers, and a service line
// names each by its number (legacyDatabaseSql), which the service-line step turns into the id;
// orders 1 and 2 share number 1 in different companies, so only the company tells them apart.
constexpr std::array<DatabaseOrder, 3> kDatabaseOrders = {{
    {1, kDemoCompany, 1, 1, "Betoneira 400L"},
    {2, kOtherCompany, 1, 2, "Compressor de ar 50L"},
    {3, kDemoCompany, 1201, 1000, "Furadeira de impacto 3/8\""},
}};

}  // namespace

LegacyPlan legacyPlan(int scale) {
    LegacyPlan p;
    p.scale = scale;
    p.groups = 50 * scale;
    p.sellers = 20 * scale;
    p.partners = 30 * scale;
    p.paymentForms = 10 * scale;
    p.priceLists = 5 * scale;
    p.itemsPerList = 40;
    p.loads = 30 * scale;
    p.notes = 200 * scale;
    p.carriers = 10 * scale;
    p.taxSituations = 8 * scale;
    p.serviceOrders = 40 * scale;
    p.technicians = 5 * scale;
    p.cashEntries = 100 * scale;
    p.sectors = 5 * scale;
    p.clients = 60 * scale;
    p.drivers = 5 * scale;
    p.vehicles = 8 * scale;
    p.suppliers = 12 * scale;
    p.requisitions = 10 * scale;
    p.municipalities = static_cast<int>(kCities.size());
    p.tes = 6;
    p.payables = 10 * scale;
    p.otherPayables = 3 * scale;
    p.entries = 10 * scale;
    p.collaborators = static_cast<int>(kCollaborators.size());
    p.databaseSituations = static_cast<int>(kDatabaseSituations.size());
    p.databaseNotes = static_cast<int>(kDatabaseNotes.size());
    p.databaseOrders = static_cast<int>(kDatabaseOrders.size());
    return p;
}

bool generateLegacy(const fs::path& dir, int scale, std::uint64_t seed, std::string* error,
                    std::vector<LegacyFileSummary>* summary) {
    auto fail = [&](const std::string& message) {
        if (error) {
            *error = message;
        }
        return false;
    };
    if (scale < 0 || scale > kMaxScale) {
        return fail("scale " + std::to_string(scale) + " is outside 0.." +
                    std::to_string(kMaxScale));
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        return fail("cannot use " + dir.string() + " as the folder of the legacy files" +
                    (ec ? ": " + ec.message() : ": it is not a folder"));
    }
    // Refuse before writing anything when a file could not be replaced at the end.
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        const fs::path target = dir / fileNameOf(file);
        if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_regular_file(target, ec)) {
            return fail("cannot replace " + target.string() + ": it is not a regular file");
        }
    }

    const fs::path scratch = scratchFolder(dir);
    fs::remove_all(scratch, ec);
    if (!fs::create_directory(scratch, ec)) {
        return fail("cannot create a working folder in " + dir.string() + ": " + ec.message());
    }
    auto abandon = [&](const std::string& message) {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return fail(message);
    };

    Context context;
    context.plan = legacyPlan(scale);
    context.seed = seed;
    std::vector<LegacyFileSummary> written;
    for (const Generator& generator : kGenerators) {
        const legacy::LegacyFile* file = legacy::findLegacyFile(generator.prefix);
        if (file == nullptr) {
            return abandon("no legacy file " + std::string(generator.prefix));
        }
        Sink sink(scratch / fileNameOf(*file), file->declaration());
        if (sink.start()) {
            generator.generate(context, sink);
        }
        if (!sink.finish()) {
            return abandon(fileNameOf(*file) + ": " + sink.error());
        }
        written.push_back(
            {std::string(file->prefix), fileNameOf(*file), sink.records(), sink.dangling()});
    }

    // Every legacy file must have been written: a file added to the declarations without a
    // generator here is a mistake of this source.
    std::vector<LegacyFileSummary> ordered;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        auto found = std::find_if(written.begin(), written.end(), [&](const LegacyFileSummary& s) {
            return s.prefix == file.prefix;
        });
        if (found == written.end()) {
            return abandon("no generator for legacy file " + std::string(file.prefix));
        }
        ordered.push_back(*found);
    }
    // Renaming within one folder: each move is atomic, and the checks above leave only
    // failures of the file system itself (a full disk does not matter for a rename).
    for (const LegacyFileSummary& file : ordered) {
        fs::rename(scratch / file.fileName, dir / file.fileName, ec);
        if (ec) {
            return abandon("cannot move " + file.fileName + " into " + dir.string() + ": " +
                           ec.message());
        }
    }
    fs::remove_all(scratch, ec);
    if (summary) {
        *summary = std::move(ordered);
    }
    return true;
}

std::string legacyDatabaseSql(int scale, std::uint64_t seed) {
    const LegacyPlan plan = legacyPlan(scale);
    std::ostringstream out;
    out << "-- Database rows of the demo legacy data, scale " << scale << ", seed " << seed
        << ".\n-- Written by `tavolen demo legacy`; load after `tavolen db init`.\n"
        << "SET client_encoding = 'UTF8';\n"
        << "BEGIN;\n";

    TableRows cities("gestao.municipio", "id_municipio, codigo, nome, estado", "(id_municipio)");
    for (std::size_t i = 0; i < kCities.size(); ++i) {
        cities.add({sqlNumber(static_cast<std::int64_t>(i) + 1), sqlNumber(kCities[i].code),
                    sqlText(kCities[i].name), sqlText(kCities[i].state)});
    }
    cities.writeTo(out);
    resetSequence(out, "gestao.municipio", "id_municipio");

    // The head office has its municipality; the branch has none, so the notes step looks the
    // municipality up by the parameter record's city name when it runs for the branch. The
    // other company is its own head office.
    TableRows companies("gestao.empresa",
                        "id_empresa, id_matriz, nome, fantasia, cnpj, ie, im, id_municipio, "
                        "numero_nf, serie_nf",
                        "(id_empresa)");
    companies.add({sqlNumber(kDemoCompany), sqlNumber(kDemoCompany),
                   sqlText("Comércio de Ferragens São José Ltda"), sqlText("Ferragens São José"),
                   sqlText("12.345.678/0001-90"), sqlText("255.123.456"), sqlText("1234-5"), "1",
                   "0", sqlText("1")});
    companies.add({sqlNumber(kDemoBranch), sqlNumber(kDemoCompany),
                   sqlText("Comércio de Ferragens São José Ltda – Filial"),
                   sqlText("Ferragens SJ Filial"), sqlText("12.345.678/0002-71"),
                   sqlText("255.123.457"), sqlText(""), "0", "0", sqlText("1")});
    companies.add({sqlNumber(kOtherCompany), sqlNumber(kOtherCompany),
                   sqlText("Oficina Mecânica D'Ávila & Cia Ltda"), sqlText("Oficina D'Ávila"),
                   sqlText("98.765.432/0001-10"), sqlText("254.987.654"), sqlText("5678-9"), "2",
                   "15", sqlText("1")});
    companies.writeTo(out);

    const std::int64_t lastNote = 1000 + plan.notes;
    out << "UPDATE tavolen.tavolenp SET cidade = 'São José', uf = 'SC', numero_nf = " << lastNote
        << ", serie_nf = '1', id_empresa = " << kDemoCompany << ";\n"
        << "INSERT INTO tavolen.tavolenp (cidade, uf, numero_nf, serie_nf, id_empresa)\n"
        << "    SELECT 'São José', 'SC', " << lastNote << ", '1', " << kDemoCompany
        << " WHERE NOT EXISTS (SELECT 1 FROM tavolen.tavolenp);\n";

    {
        Random rnd(streamSeed(seed, "SQL:clientes"));
        TableRows rows("tavolen.clientes", "id_cliente, id_empresa, nome, cnpj_cpf",
                       "(id_cliente)");
        for (int i = 0; i < plan.clients; ++i) {
            rows.add({sqlNumber(i + 1), sqlNumber(i % 10 == 9 ? kDemoBranch : kDemoCompany),
                      sqlText(personName(rnd)), sqlText(taxId(rnd, i))});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.clientes", "id_cliente");
    }
    {
        Random rnd(streamSeed(seed, "SQL:motorista"));
        TableRows rows("tavolen.motorista", "id_motorista, nome, fone", "(id_motorista)");
        for (int i = 0; i < plan.drivers; ++i) {
            rows.add({sqlNumber(i + 1), sqlText(personName(rnd)), sqlText(phone(rnd))});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.motorista", "id_motorista");
    }
    {
        // Some vehicles without a driver, one naming a driver that does not exist.
        Random rnd(streamSeed(seed, "SQL:veiculo"));
        TableRows rows("tavolen.veiculo",
                       "id_veiculo, descricao, placa, uf_placa, id_empresa, id_motorista",
                       "(id_veiculo)");
        for (int i = 0; i < plan.vehicles; ++i) {
            std::int64_t driver = plan.drivers == 0 ? 0 : rnd.between(1, plan.drivers);
            if (i % 7 == 3) {
                driver = 0;
            } else if (i % 11 == 5) {
                driver = plan.drivers + 1;
            }
            rows.add({sqlNumber(i + 1), sqlText(i % 2 == 0 ? "Caminhão baú" : "Furgão"),
                      sqlText(plate(rnd)), sqlText("SC"), sqlNumber(kDemoCompany),
                      sqlNumber(driver)});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.veiculo", "id_veiculo");
    }
    {
        Random rnd(streamSeed(seed, "SQL:fornecedores"));
        TableRows rows("tavolen.fornecedores",
                       "id_fornecedor, nome, tipo_pessoa, cnpj_cpf, cidade, uf, ativo",
                       "(id_fornecedor)");
        for (int i = 0; i < plan.suppliers; ++i) {
            rows.add({sqlNumber(i + 1),
                      sqlText("Distribuidora " + std::string(rnd.pick(kSurnames))), "1",
                      sqlText(cnpj(rnd)), sqlText("Joinville"), sqlText("SC"), "1"});
        }
        rows.writeTo(out);
    }
    {
        constexpr std::array<std::pair<int, std::string_view>, 6> kTes = {{
            {5102, "Venda de mercadoria"},
            {5405, "Venda com ICMS-ST"},
            {1102, "Compra para comercialização"},
            {6102, "Venda fora do estado"},
            {5949, "Outras saídas"},
            {1949, "Outras entradas"},
        }};
        TableRows rows("tavolen.tes", "id_tes, codigo, descricao, tipo", "(id_tes)");
        for (std::size_t i = 0; i < kTes.size() && static_cast<int>(i) < plan.tes; ++i) {
            rows.add({sqlNumber(static_cast<std::int64_t>(i) + 1), sqlNumber(kTes[i].first),
                      sqlText(kTes[i].second), sqlText(kTes[i].first < 5000 ? "E" : "S")});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.tes", "id_tes");
    }
    {
        // The notes' tax lines: most of the head office, some of the branch, a few of notes
        // that do not exist.
        Random rnd(streamSeed(seed, "SQL:nfimp"));
        TableRows rows("tavolen.nfimp",
                       "id_nfimp, id_empresa, id_nf, cfop, id_tes, id_st, imposto, vl_contabil, "
                       "vl_bc, aliquota, vl_imposto, vl_isentos, vl_outros",
                       "(id_nfimp)");
        int line = 0;
        for (int note = 1; note <= plan.notes; ++note) {
            const int taxes = note % 3 == 0 ? 2 : 1;
            for (int t = 1; t <= taxes; ++t, ++line) {
                const std::int64_t noteId = dangles(line) ? danglingId(line, plan.notes) : note;
                const std::int64_t value = rnd.between(1000, 5000000);
                const int rate = t == 1 ? 1700 : 500;
                rows.add(
                    {sqlNumber(line + 1), sqlNumber(note % 10 == 4 ? kDemoBranch : kDemoCompany),
                     sqlNumber(noteId), sqlNumber(t == 1 ? 5102 : 6102),
                     sqlNumber(rnd.between(1, 6)),
                     sqlNumber(plan.taxSituations == 0 ? 0 : rnd.between(0, plan.taxSituations)),
                     sqlNumber(t), units(value, 2), units(value, 2), units(rate, 2),
                     units(value * rate / 10000, 2), units(0, 2), units(0, 2)});
            }
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.nfimp", "id_nfimp");
    }
    {
        Random rnd(streamSeed(seed, "SQL:osreq"));
        TableRows rows("tavolen.osreq",
                       "id_osreq, id_empresa, id_tecnico, numero_os, dt_requisicao, id_produto, "
                       "quantidade",
                       "(id_osreq)");
        for (int i = 0; i < plan.requisitions; ++i) {
            const std::int64_t technician =
                plan.technicians == 0 || i % 4 == 1 ? 0 : rnd.between(1, plan.technicians);
            rows.add({sqlNumber(i + 1), sqlNumber(i % 5 == 2 ? kDemoBranch : kDemoCompany),
                      sqlNumber(technician),
                      sqlNumber(plan.serviceOrders == 0
                                    ? 0
                                    : kFirstServiceOrder + rnd.between(0, plan.serviceOrders - 1)),
                      isoDate(day(2008, 1, 1) + rnd.between(0, 600)),
                      sqlNumber(rnd.between(1, 99999)), units(rnd.between(1000, 20000), 3)});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.osreq", "id_osreq");
    }
    {
        // Orders carrying carriers, of the company, the branch and the company's "+9000" twin.
        Random rnd(streamSeed(seed, "SQL:pedidos"));
        TableRows rows("tavolen.pedidos",
                       "id_pedido, id_empresa, numero, id_cliente, dt_pedido, transp, redesp",
                       "(id_pedido)");
        const int orders = 20 * scale;
        for (int i = 0; i < orders; ++i) {
            const int company = i % 10 == 7   ? kDemoCompany + 9000
                                : i % 10 == 8 ? kDemoBranch
                                              : kDemoCompany;
            auto carrier = [&] {
                return plan.carriers == 0 || rnd.chance(40) ? 0 : rnd.between(1, plan.carriers);
            };
            rows.add({sqlNumber(i + 1), sqlNumber(company), sqlNumber(5000 + i),
                      sqlNumber(plan.clients == 0 ? 0 : rnd.between(1, plan.clients)),
                      isoDate(day(2008, 1, 1) + rnd.between(0, 600)), sqlNumber(carrier()),
                      sqlNumber(rnd.chance(70) ? 0 : carrier())});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.pedidos", "id_pedido");
    }
    {
        // Service lines of orders (origem 'O', id_os = the order's number until converted)
        // and of other origins.
        TableRows rows("tavolen.servico",
                       "id_servico, id_empresa, origem, id_os, ordem, "
                       "descricao, valor",
                       "(id_servico)");
        int id = 0;
        for (int order = 0; order < plan.serviceOrders; order += 4) {
            for (int ordem = 1; ordem <= 2; ++ordem) {
                rows.add({sqlNumber(++id), sqlNumber(kDemoCompany), sqlText("O"),
                          sqlNumber(kFirstServiceOrder + order), sqlNumber(ordem),
                          sqlText(ordem == 1 ? "Mão de obra" : "Deslocamento"),
                          units(5000 * ordem, 2)});
            }
        }
        for (int i = 0; i < 2 * scale; ++i) {
            rows.add({sqlNumber(++id), sqlNumber(kDemoCompany), sqlText("P"), "NULL",
                      sqlNumber(i + 1), sqlText("Instalação"), units(12000, 2)});
        }
        // Lines of the orders already in gestao.os whose id is not their number, named by
        // number like the lines above.
        for (const DatabaseOrder& order : kDatabaseOrders) {
            if (order.id != order.number) {
                rows.add({sqlNumber(++id), sqlNumber(order.company), sqlText("O"),
                          sqlNumber(order.number), "1", sqlText("Revisão geral"), units(8000, 2)});
            }
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.servico", "id_servico");
    }
    out << "INSERT INTO tavolen.cfgsistema (opcao, valor, descricao) VALUES (90000, 2, "
           "'Serviços das ordens pelo id') ON CONFLICT (opcao) DO NOTHING;\n";
    {
        TableRows rows("gestao.ccusto",
                       "id_ccusto, id_empresa, codigo, classificacao, descricao, tipo, natureza, "
                       "ativo, rateio",
                       "(id_ccusto)");
        rows.add({"1", sqlNumber(kDemoCompany), "1", sqlText("01.001"), sqlText("Administração"),
                  sqlText("A"), sqlText("PR"), "1", sqlText("V")});
        rows.add({"2", sqlNumber(kDemoCompany), "14", sqlText("02.001"), sqlText("Vendas"),
                  sqlText("A"), sqlText("PR"), "1", sqlText("V")});
        rows.writeTo(out);
        resetSequence(out, "gestao.ccusto", "id_ccusto");
    }
    {
        // Payables whose natures repeat in every pattern the breakdown merges; those of the
        // other company come after the demo company's.
        constexpr std::array<std::array<int, 6>, 6> kPatterns = {{
            {3, 10000, 3, 5000, 0, 0},
            {3, 10000, 7, 4000, 7, 1000},
            {3, 10000, 7, 4000, 3, 1000},
            {0, 8000, 0, 0, 0, 0},
            {0, 0, 0, 0, 0, 0},
            {5, 2500, 9, 2500, 12, 5000},
        }};
        TableRows rows("tavolen.ctp",
                       "id_ctp, id_empresa, id_fornecedor, documento, dt_vencimento, valor, "
                       "id_natureza1, valor_natureza1, id_natureza2, valor_natureza2, "
                       "id_natureza3, valor_natureza3",
                       "(id_ctp)");
        for (int i = 0; i < plan.payables + plan.otherPayables; ++i) {
            const auto& p = kPatterns[static_cast<std::size_t>(i) % kPatterns.size()];
            rows.add({sqlNumber(i + 1), sqlNumber(i < plan.payables ? kDemoCompany : kOtherCompany),
                      sqlNumber(plan.suppliers == 0 ? 0 : i % plan.suppliers + 1),
                      sqlText("DUP-" + std::to_string(i + 1)), isoDate(day(2008, 3, 1) + i % 300),
                      units(p[1] + p[3] + p[5], 2), sqlNumber(p[0]), units(p[1], 2),
                      sqlNumber(p[2]), units(p[3], 2), sqlNumber(p[4]), units(p[5], 2)});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.ctp", "id_ctp");
    }
    {
        // Purchase entries with their TES ids (one naming a TES that does not exist) and items
        // that still lack the TES code or the CFOP. Each item moved its goods into stock as the
        // entry module records it, with the entry's TES id in cod_tes until the version steps
        // turn it into the code; entries without items have no movement.
        Random rnd(streamSeed(seed, "SQL:entradas"));
        TableRows entries("tavolen.entradas",
                          "id_entrada, id_empresa, id_fornecedor, numero_nf, serie_nf, "
                          "dt_entrada, tes, cfop, vl_total",
                          "(id_entrada)");
        TableRows items("tavolen.itens_e",
                        "id_item_e, id_entrada, item, id_produto, quantidade, vl_unit, cfop, "
                        "cod_tes",
                        "(id_item_e)");
        TableRows movements("gestao.estmovto",
                            "id_estmovto, id_empresa, dt_movto, tipo, cod_produto, quantidade, "
                            "vl_unit, cod_tes, origem_prefixo, origem_id, origem_item",
                            "(id_estmovto)");
        int itemId = 0;
        // The values are drawn in the order the rows list them, as before the movements were
        // added, so that the entries and items stay what they were.
        for (int i = 0; i < plan.entries; ++i) {
            const int tes = i % 9 == 4 ? 99 : rnd.between(1, 6);
            const int cfop = i % 2 == 0 ? 1102 : 2102;
            const std::int64_t supplier = plan.suppliers == 0 ? 0 : rnd.between(1, plan.suppliers);
            const std::int64_t number = rnd.between(1, 99999);
            const std::string entered = isoDate(day(2008, 1, 1) + rnd.between(0, 600));
            entries.add({sqlNumber(i + 1), sqlNumber(kDemoCompany), sqlNumber(supplier),
                         sqlNumber(number), sqlText("1"), entered, sqlNumber(tes), sqlNumber(cfop),
                         units(rnd.between(1000, 900000), 2)});
            const int count = i % 6 == 5 ? 0 : rnd.between(1, 3);
            for (int k = 1; k <= count; ++k) {
                const std::int64_t product = rnd.between(1, 99999);
                const std::string quantity = units(rnd.between(1000, 50000), 3);
                const std::string price = units(rnd.between(100, 999999), 4);
                items.add({sqlNumber(++itemId), sqlNumber(i + 1), sqlNumber(k), sqlNumber(product),
                           quantity, price, sqlNumber(k == 2 ? 0 : cfop),
                           sqlNumber(k == 1 ? 0 : 5102)});
                movements.add({sqlNumber(itemId), sqlNumber(kDemoCompany), entered, sqlText("E"),
                               sqlText(std::to_string(product)), quantity, price, sqlNumber(tes),
                               sqlText("EN"), sqlNumber(i + 1), sqlNumber(itemId)});
            }
        }
        entries.writeTo(out);
        items.writeTo(out);
        movements.writeTo(out);
        resetSequence(out, "tavolen.entradas", "id_entrada");
        resetSequence(out, "tavolen.itens_e", "id_item_e");
        resetSequence(out, "gestao.estmovto", "id_estmovto");
    }
    {
        TableRows rows("tavolen.colaborador",
                       "id_colaborador, id_empresa, codigo, nome, dt_cadastro, dt_baixa, apelido",
                       "(id_colaborador)");
        for (const Collaborator& c : kCollaborators) {
            rows.add({sqlNumber(c.id), sqlNumber(c.company), sqlNumber(c.id), sqlText(c.name),
                      isoDate(day(2009, 3, 2)), c.gone ? isoDate(day(2010, 7, 30)) : "NULL",
                      sqlText(c.nick)});
        }
        rows.writeTo(out);
        resetSequence(out, "tavolen.colaborador", "id_colaborador");
    }
    {
        TableRows situations("gestao.st",
                             "id_st, id_empresa, codigo, descricao, ativa, cst_ipi, tp_calc_ipi, "
                             "aliq_ipi, lancar_ipi",
                             "(id_st)");
        TableRows states("gestao.sticms",
                         "id_st, uf, cst_icms, modal_bc_icms, perc_red_bc_icms, perc_bc_icms, "
                         "aliq_icms, lancar_icms",
                         "(id_st, uf)");
        for (const DatabaseSituation& st : kDatabaseSituations) {
            situations.add({sqlNumber(st.id), sqlNumber(kOtherCompany), sqlNumber(st.id),
                            sqlText(st.description), "1", sqlText(st.ipiRate > 0 ? "50" : "53"),
                            st.ipiRate > 0 ? sqlText("P") : "NULL", units(st.ipiRate, 2), "2"});
            if (!st.icmsCode.empty()) {
                states.add({sqlNumber(st.id), sqlText("SC"), sqlText(st.icmsCode),
                            st.icmsCode == "00" ? sqlText("3") : "NULL", units(0, 2),
                            units(10000, 2), units(1700, 2), "2"});
            }
        }
        situations.writeTo(out);
        states.writeTo(out);
        resetSequence(out, "gestao.st", "id_st");
    }
    {
        TableRows rows("gestao.nf",
                       "id_nf, id_empresa, status, modelo, serie, numero, dt_emissao, dt_saient, "
                       "tp_docto, nome_desrem, vl_produtos, vl_nf, num_pedido, especie_docto",
                       "(id_nf)");
        for (const DatabaseNote& n : kDatabaseNotes) {
            const std::string issued = isoDate(day(n.year, n.month, n.dayOfMonth));
            rows.add({sqlNumber(n.id), sqlNumber(n.company), sqlText("E"), sqlText("01"),
                      sqlText("1"), sqlText(n.number), issued, issued, sqlText(n.direction),
                      sqlText(n.recipient), units(n.value, 2), units(n.value, 2),
                      n.order == 0 ? "NULL" : sqlNumber(n.order), sqlText("NF")});
        }
        rows.writeTo(out);
        resetSequence(out, "gestao.nf", "id_nf");
    }
    {
        TableRows rows("gestao.os",
                       "id_os, id_empresa, numero, id_cliente, dt_chamada, situacao, id_tecnico, "
                       "prod_descri, total",
                       "(id_os)");
        for (const DatabaseOrder& o : kDatabaseOrders) {
            rows.add({sqlNumber(o.id), sqlNumber(o.company), sqlNumber(o.number),
                      sqlNumber(plan.clients == 0 ? 0 : 1), isoDate(day(2009, 4, o.id)), "1",
                      sqlNumber(o.technician), sqlText(o.description), units(15000, 2)});
        }
        rows.writeTo(out);
        resetSequence(out, "gestao.os", "id_os");
    }
    out << "COMMIT;\n";
    return out.str();
}

}  // namespace host::demo
