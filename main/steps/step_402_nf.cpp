// Step 402: the running company's legacy fiscal notes (NF) into gestao.nf with their delivery
// address (gestao.nfendereco) and additional data (gestao.obsfiscal), then, as sub-steps in the
// same transaction, their items (NFD into gestao.nfdet) and tax lines (tavolen.nfimp into
// gestao.nftributo), then the company's last note number and series. The note tables' triggers
// are off while the rows go in and on again before the commit. The skeleton is
// main/conversion/step.h; the layouts main/legacy/legacy_files.h and support/tav00/tav00.cpp.
//
// Design notes
//  1. Items and tax lines attach only to notes this run wrote (written()), never to a note
//     found by id alone: an id a legacy id reaches after the offset can be an older note, or
//     another company's, and a note whose number is 0 is still a note.
//  2. Items and tax lines name their tax situation by the situation's code (its legacy id, kept
//     in gestao.st.codigo by the tax-situation step), read once for the company: the newest
//     situation of that code, which is the one that step wrote. A code without a situation is
//     written as null, never as an id that may belong to another situation.
//  3. Values from legacy records reach SQL only through TXTSQL or as numbers.
//  4. The foreign keys of the parts' tables to gestao.nf are set aside while the rows go in and
//     added again, checked over the whole tables, before the commit (setForeignKeysAside()).
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "platform/calendar.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

namespace calendar = platform::calendar;
namespace text = platform::text;
using platform::Decimal;

// Companies above this id are not converted here (their notes belong to another system).
constexpr std::int32_t kLastCompany = 9000;

// ---- What the run keeps (note 1 and 2) ----------------------------------------------------------

struct NoteRun {
    std::int64_t noteOffset = 0;                  // added to NF:ID
    std::unordered_set<std::int64_t> written;     // new ids of the notes written
    std::map<std::int64_t, std::int64_t> situation;  // situation code -> its id
};

NoteRun& noteRun() {
    thread_local NoteRun state;
    return state;
}

// Reads the company's situations by code (note 2).
void readSituations() {
    NoteRun& r = noteRun();
    r.situation.clear();
    platform::sql::Status status;
    platform::sql::Rows rows = tav00::connection().query(
        "SELECT codigo, max(id_st) FROM gestao.st WHERE id_empresa = " +
            std::to_string(tav00::glo::id_empresa.load()) +
            " AND codigo IS NOT NULL GROUP BY codigo",
        &status);
    if (!status) {
        haltStep(status.message + "/gestao.st");
    }
    for (const auto& row : rows.rows) {
        if (row[0] && row[1]) {
            r.situation[Decimal::fromText(*row[0]).integerPart()] =
                Decimal::fromText(*row[1]).integerPart();
        }
    }
}

// id_st of an item or tax line: the situation of that code, null for none.
void situationOf(const rf::Record& record, int f, ValueList& values) {
    const std::int64_t code = record.getInt(f);
    const auto found = code == 0 ? noteRun().situation.end() : noteRun().situation.find(code);
    if (found == noteRun().situation.end()) {
        values.literal("Null");
    } else {
        values.integer(found->second);
    }
}

// id_nf of an item or tax line.
void noteId(const rf::Record& record, int f, ValueList& values) {
    values.integer(record.getInt(f) + noteRun().noteOffset);
}

std::string padded(std::int64_t number, int digits) {
    char out[32];
    std::snprintf(out, sizeof out, "%0*lld", digits, static_cast<long long>(number));
    return out;
}

void literal(ValueList& values, std::string_view sql) {
    values.literal(sql);
}

// ---- Items ---------------------------------------------------------------------------------------

int nfdField(std::string_view name) {
    return legacy::nfd().fieldIndex(name);
}

bool itemOfThisRun(const rf::Record& record) {
    static const int note = nfdField("ID_NF");
    return noteRun().written.count(record.getInt(note) + noteRun().noteOffset) > 0;
}

// The ICMS situation cleaned: an unknown taxation code gives "000"; an origin other than 0, 1 or
// 3 becomes 0. TIPO other than P and S becomes P.
void prepareItem(rf::Record& record) {
    static const int cst = nfdField("CST");
    static const int kind = nfdField("TIPO");
    std::string code = record.getText(cst);
    code.resize(3, ' ');
    static constexpr std::string_view kCodes[] = {"00", "10", "20", "30", "40", "41",
                                                  "50", "51", "60", "70", "90"};
    bool known = false;
    for (std::string_view k : kCodes) {
        known = known || code.substr(1, 2) == k;
    }
    if (!known) {
        code = "000";
    }
    if (code[0] != '0' && code[0] != '1' && code[0] != '3') {
        code[0] = '0';
    }
    record.setText(cst, code);
    const std::string tipo = record.getText(kind);
    if (tipo != "P" && tipo != "S") {
        record.setText(kind, "P");
    }
}

void productCode(const rf::Record& record, int f, ValueList& values) {
    values.text(padded(record.getInt(f), 6));
}

void grossTotal(const rf::Record& record, int f, ValueList& values) {
    static const int addition = nfdField("VL_ACRESC");
    // Two 7-byte decimals: their sum always fits.
    values.decimal(record.getDecimal(f).add(record.getDecimal(addition)).value_or(Decimal()));
}

void icmsCode(const rf::Record& record, int f, ValueList& values) {
    values.text(record.getText(f).substr(1, 2));
}

void icmsOrigin(const rf::Record& record, int f, ValueList& values) {
    values.text(record.getText(f).substr(0, 1));
}

// An exit (CFOP starting with 5 or more): "50" with an IPI base, else "99"; an entry "00" or
// "49".
void ipiCode(const rf::Record& record, int f, ValueList& values) {
    static const int cfop = nfdField("CFOP");
    const std::string digits = std::to_string(record.getInt(cfop));
    const bool exit = digits[0] >= '5' && digits[0] <= '9';
    const bool based = !record.getDecimal(f).isZero();
    literal(values, exit ? (based ? "'50'" : "'99'") : (based ? "'00'" : "'49'"));
}

// cst_pis, cst_cofins: "01" for a positive base, else "07" (a negative base too).
void contributionCode(const rf::Record& record, int f, ValueList& values) {
    literal(values, record.getDecimal(f) > Decimal() ? "'01'" : "'07'");
}

void complement(const rf::Record& record, int f, ValueList& values) {
    values.text(text::cut(record.getText(f), 500));
}

std::string itemLabel(const rf::Record& record) {
    static const int id = nfdField("ID_NFDET");
    return "/gestao.nfdet/id_nfdet: " + std::to_string(record.getInt(id));
}

const TableStep& itemsStep() {
    static const TableStep step{
        .caption = "Convertendo Notas Fiscais - Detalhe...",
        .table = "gestao.nfdet",
        .keyColumn = "id_nfdet",
        .guard = Guard::None,
        .ownOffset = true,
        .source = "NFD",
        .columns =
            {
                {"id_nfdet", Value::NewId, "ID_NFDET"},
                {"id_nf", Value::Custom, "ID_NF", &noteId},
                {"num_item", Value::Integer, "NUM_ORDEM"},
                {"cod_produto", Value::Custom, "IDPRODU", &productCode},
                {"cod_ean", Value::Null},
                {"descricao", Value::Text, "DESCR"},
                {"cod_ncm", Value::Integer, "COD_NCM"},
                {"ex_tipi", Value::Custom, {}, [](const rf::Record&, int, ValueList& v) {
                     v.constant("' '");
                 }},
                {"genero", Value::Null},
                {"cfop", Value::Integer, "CFOP"},
                {"und_comercial", Value::Text, "UNIDA"},
                {"qtd_comercial", Value::Decimal, "QTD"},
                {"vl_unit_comercial", Value::Decimal, "VLUNIT"},
                {"vl_total_bruto", Value::Custom, "VLTOT", &grossTotal},
                {"cod_ean_tributavel", Value::Null},
                {"und_tributavel", Value::Text, "UNIDA"},
                {"qtd_tributavel", Value::Decimal, "QTD"},
                {"vl_unit_tributavel", Value::Decimal, "VLUNIT"},
                {"vl_frete", Value::Zero},
                {"vl_seguro", Value::Zero},
                {"vl_desconto", Value::Decimal, "VL_DESC"},
                {"produto_especifico", Value::Null},
                {"cst_icms", Value::Custom, "CST", &icmsCode},
                {"origem", Value::Custom, "CST", &icmsOrigin},
                {"modal_bc_icms", Value::Null},
                {"perc_red_bc_icms", Value::Zero},
                {"bc_icms", Value::Decimal, "BASE_ICMS"},
                {"aliq_icms", Value::Decimal, "ALIQICMS"},
                {"vl_icms", Value::Decimal, "VALOR_ICMS"},
                {"isentas_icms", Value::Decimal, "ISENTAS_ICMS"},
                {"outras_icms", Value::Decimal, "OUTRAS_ICMS"},
                {"modal_bc_icmsst", Value::Null},
                {"perc_marg_vl_icmsst", Value::Zero},
                {"perc_red_bc_icmsst", Value::Zero},
                {"bc_icmsst", Value::Decimal, "BASE_ICMS_ST"},
                {"aliq_icmsst", Value::Zero},
                {"vl_icmsst", Value::Decimal, "VALOR_ICMS_ST"},
                {"cst_ipi", Value::Custom, "BASE_IPI", &ipiCode},
                {"classe_enq_ipi", Value::Null},
                {"codigo_enq_ipi", Value::Null},
                {"cnpj_produtor", Value::Null},
                {"codigo_selo", Value::Null},
                {"qtd_selo", Value::Null},
                {"tp_calc_ipi", Value::Null},
                {"bc_ipi", Value::Decimal, "BASE_IPI"},
                {"aliq_ipi", Value::Decimal, "ALIQIPI"},
                {"qtd_trib_ipi", Value::Zero},
                {"vl_unid_trib_ipi", Value::Zero},
                {"vl_ipi", Value::Decimal, "VLIPI"},
                {"isentas_ipi", Value::Decimal, "ISENTAS_IPI"},
                {"outras_ipi", Value::Decimal, "OUTRAS_IPI"},
                {"cst_pis", Value::Custom, "BASE_PIS", &contributionCode},
                {"tp_calc_pis", Value::Null},
                {"bc_pis", Value::Decimal, "BASE_PIS"},
                {"aliq_pis", Value::Decimal, "ALIQ_PIS"},
                {"aliq_vl_pis", Value::Zero},
                {"qtd_trib_pis", Value::Zero},
                {"vl_pis", Value::Decimal, "VALOR_PIS"},
                {"tp_calc_pisst", Value::Null},
                {"bc_pisst", Value::Zero},
                {"aliq_pisst", Value::Zero},
                {"aliq_vl_pisst", Value::Zero},
                {"qtd_trib_pisst", Value::Zero},
                {"vl_pisst", Value::Zero},
                {"cst_cofins", Value::Custom, "BASE_COFINS", &contributionCode},
                {"tp_calc_cofins", Value::Null},
                {"bc_cofins", Value::Decimal, "BASE_COFINS"},
                {"aliq_cofins", Value::Decimal, "ALIQ_COFINS"},
                {"aliq_vl_cofins", Value::Zero},
                {"qtd_trib_cofins", Value::Zero},
                {"vl_cofins", Value::Decimal, "VALOR_COFINS"},
                {"tp_calc_cofinsst", Value::Null},
                {"bc_cofinsst", Value::Zero},
                {"aliq_cofinsst", Value::Zero},
                {"aliq_vl_cofinsst", Value::Zero},
                {"qtd_trib_cofinsst", Value::Zero},
                {"vl_cofinsst", Value::Zero},
                {"bc_issqn", Value::Decimal, "BC_ISSQN"},
                {"aliq_issqn", Value::Decimal, "ALIQ_ISSQN"},
                {"vl_issqn", Value::Decimal, "VL_ISSQN"},
                {"cod_mun_issqn", Value::ZeroIsNull, "ID_MUNOCO_ISSQN"},
                {"cod_servico", Value::Integer, "COD_CLASS_SERVICO"},
                {"bc_ii", Value::Zero},
                {"vl_desp_aduana", Value::Zero},
                {"vl_iof_ii", Value::Zero},
                {"vl_ii", Value::Zero},
                {"tipo", Value::Text, "TIPO"},
                {"id_tes", Value::Integer, "ID_TES"},
                {"id_st", Value::Custom, "ID_ST", &situationOf},
                {"id_estlocal", Value::Null},
                {"volumes", Value::Zero},
                {"inf_adicionais", Value::Custom, "COMPLEMENTO", &complement},
                {"bc_icms_antecipado", Value::Zero},
                {"vl_icms_antecipado", Value::Zero},
                {"gerar_estoque", Value::Custom, {}, [](const rf::Record&, int, ValueList& v) {
                     v.constant("'S'");
                 }},
            },
        .accept = &itemOfThisRun,
        .skipWhy = "no note of this run",
        .prepare = &prepareItem,
        .rowLabel = &itemLabel,
        .resetLabel = "/gestao.nfdet",
    };
    return step;
}

// ---- Tax lines -----------------------------------------------------------------------------------

int nfimpField(std::string_view name) {
    return legacy::nfimp().fieldIndex(name);
}

bool ofThisCompany(const rf::Record& record) {
    static const int company = nfimpField("ID_EMPRESA");
    return record.getInt(company) == tav00::glo::id_empresa;
}

bool taxOfThisRun(const rf::Record& record) {
    static const int note = nfimpField("ID_NF");
    return noteRun().written.count(record.getInt(note) + noteRun().noteOffset) > 0;
}

std::string taxLabel(const rf::Record& record) {
    static const int id = nfimpField("ID_NFIMP");
    return "/gestao.nftributo/id_nfimpo: " + std::to_string(record.getInt(id));
}

const TableStep& taxesStep() {
    static const TableStep step{
        .caption = "Convertendo Notas Fiscais - Tributos...",
        .table = "gestao.nftributo",
        .keyColumn = "id_nftributo",
        .guard = Guard::None,
        .ownOffset = true,
        .sourceDecl = &legacy::nfimp,
        .sourceName = legacy::kNfimpTable,
        .openName = "tavolena.nfimp",
        .columns =
            {
                {"id_nftributo", Value::NewId, "ID_NFIMP"},
                {"id_empresa", Value::Integer, "ID_EMPRESA"},
                {"id_nf", Value::Custom, "ID_NF", &noteId},
                {"cfop", Value::Integer, "CFOP"},
                {"id_tes", Value::Integer, "ID_TES"},
                {"id_st", Value::Custom, "ID_ST", &situationOf},
                {"tributo", Value::Integer, "IMPOSTO"},
                {"vl_contabil", Value::Decimal, "VL_CONTABIL"},
                {"vl_bc", Value::Decimal, "VL_BC"},
                {"aliquota", Value::Decimal, "ALIQUOTA"},
                {"vl_imposto", Value::Decimal, "VL_IMPOSTO"},
                {"vl_isentos", Value::Decimal, "VL_ISENTOS"},
                {"vl_outros", Value::Decimal, "VL_OUTROS"},
            },
        .statementEnd = "); ",
        .belongs = &ofThisCompany,
        .accept = &taxOfThisRun,
        .skipWhy = "no note of this run",
        .rowLabel = &taxLabel,
        .resetLabel = "/gestao.nftributo",
    };
    return step;
}

// ---- Notes ---------------------------------------------------------------------------------------

// The fields of the notes, carriers, company and municipality the step reads, by index. Each
// name is looked up in its declaration once: a note reads a hundred fields, and the
// declaration's own look-up compares names one by one, ignoring case.
struct Fields {
    explicit Fields(const rf::FileDecl& nf, const rf::FileDecl& tra) : nf_(nf), tra_(tra) {}
    int nf(std::string_view name) const { return index(nf_, nfCache_, name); }
    int tra(std::string_view name) const { return index(tra_, traCache_, name); }

  private:
    using Cache = std::unordered_map<std::string_view, int>;
    // `name` is a literal of this file: the view stays valid as a key.
    static int index(const rf::FileDecl& decl, Cache& cache, std::string_view name) {
        if (auto found = cache.find(name); found != cache.end()) {
            return found->second;
        }
        const int i = decl.fieldIndex(name);
        if (i < 0) {
            throw std::logic_error("no field " + std::string(name) + " in " + decl.prefix);
        }
        cache.emplace(name, i);
        return i;
    }
    const rf::FileDecl& nf_;
    const rf::FileDecl& tra_;
    mutable Cache nfCache_;   // notes' field indexes by name
    mutable Cache traCache_;  // carriers' field indexes by name
};

// 1 for a formatted CNPJ (18 characters), 2 for a formatted CPF (14), `otherwise` else.
int inscriptionKind(const std::string& number, int otherwise) {
    const std::size_t length = text::clip(number).size();
    return length == 18 ? 1 : length == 14 ? 2 : otherwise;
}

// True when `uf` (as stored, a STRING(2)) names a state of gestao.estado with a name: what
// "SELECT nome FROM gestao.estado WHERE sigla=<uf>" reads, from the states read once (the step
// changes none; step.h note 11).
bool stateExists(const LookupSet& states, const std::string& uf) {
    return !states.find(uf).empty();
}

// What the notes share: the issuing company and its municipality code.
struct Issuer {
    std::string cnpj, name, tradeName, ie, im;
    std::int64_t municipalityCode = 0;
};

Issuer readIssuer(const rf::Record& parameters) {
    rf::RecordFile& companies = tav00::empresa().file();
    rf::Record& company = companies.record();
    company.clear();
    company.setInt(company.field("ID_EMPRESA"), tav00::glo::id_empresa.load());
    if (!companies.get("PK_EMPRESA")) {
        haltStep("Erro ao ler empresa ativa!");
    }
    Issuer issuer{company.text("CNPJ"), company.text("NOME"), company.text("FANTASIA"),
                  company.text("IE"), company.text("IM")};
    std::int64_t municipality = company.integer("ID_MUNICIPIO");
    if (municipality == 0) {
        const std::string city = parameters.text("CIDADE");
        const std::string state = parameters.text("UF");
        platform::ui::message(city + " " + state, "");
        municipality = Decimal::fromText(
                           queryOrHalt("SELECT id_municipio FROM gestao.municipio WHERE "
                                       "upper(to_ascii(nome))=upper(to_ascii(" +
                                           tav00::TXTSQL(city) + ")) AND estado=" +
                                           tav00::TXTSQL(state) + ";",
                                       "/gestao.municipio"))
                           .integerPart();
    }
    rf::RecordFile& municipalities = tav00::municipio().file();
    rf::Record& place = municipalities.record();
    place.clear();
    place.setInt(place.field("ID_MUNICIPIO"), municipality);
    if (municipality == 0 || !municipalities.get("PK_MUNICIPIO")) {
        haltStep("Erro ao ler municipio da empresa ativa!");
    }
    issuer.municipalityCode = place.integer("CODIGO");
    return issuer;
}

// The next NSU: the highest legacy NSU + 1, or 1 when the file has no note. A read that fails
// otherwise (a damaged index or page) halts naming the file: taken for "no note", it would number
// the new NSUs from 1 again, over those the notes already carry.
std::int64_t nextNsu(rf::RecordFile& notes) {
    std::int64_t next = 1;
    if (!notes.setOrder("KEYNSU")) {
        haltOnFile(notes, "ler", " (ordem KEYNSU)");
    }
    if (notes.previous()) {
        next = notes.record().integer("NSU") + 1;
    } else if (rf::errorCode() != rf::kRecordNotAvailable) {
        haltOnFile(notes, "ler", " (ordem KEYNSU)");
    }
    notes.record().clear();
    return next;
}

// Off while the notes go in: converted notes are neither checked against today's rules nor
// turned into stock movements (step.h note 13).
constexpr TriggerName kTriggers[] = {
    {"gestao.nfendereco", "valida_nfendereco"}, {"gestao.nf", "gera_estmovto_nf"},
    {"gestao.nfdet", "gera_estmovto_nfdet"},    {"gestao.nfdet", "valida_nfdet"},
    {"gestao.nf", "valida_nf"},
};

// The tables of a note's parts (items, taxes, address, additional data), whose foreign keys to
// gestao.nf are set aside while the rows go in (note 4). The server checks them with a look-up
// of the note for every row, about a seventh of what it spends on the step; yet every one of
// these rows names a note this step wrote just before it.
constexpr std::string_view kPartTables[] = {"gestao.nfdet", "gestao.nftributo",
                                            "gestao.nfendereco", "gestao.obsfiscal"};

// Notes issued after this day get an NSU and a print stamp at conversion when they have none.
calendar::DayNumber nsuCutoff() {
    static const calendar::DayNumber day = *calendar::dayNumber(2008, 10, 31);
    return day;
}

// What a note's row takes from outside the note: the issuer, the carrier read for it, and the
// NSU stamp decided for it (set for each note before its row is built).
struct NoteContext {
    const Issuer* issuer = nullptr;
    const rf::Record* carrier = nullptr;  // cleared when the note has none
    bool carrierFound = false;
    bool stamped = false;                // given an NSU and a print stamp now
    std::int64_t stampNsu = 0;           // the NSU given, when stamped
    calendar::DayNumber today = 0;       // the stamp, when stamped
    calendar::TimeNumber now = 0;
};

NoteContext& noteContext() {
    thread_local NoteContext context;
    return context;
}

const Issuer& issuer() {
    return *noteContext().issuer;
}

// The index of the carriers' field `name` (TRA), looked up once by each column that reads it.
int traField(std::string_view name) {
    return legacy::transp().fieldIndex(name);
}

// The carrier's field at `index`, as text.
std::string carrierText(int index) {
    return noteContext().carrier->getText(index);
}

// Values of the note's row that are not a field's value as it is.

void constantValue(ValueList& v, std::string_view sql) {
    v.constant(sql);
}

// ZEROISNULL of a number field's digits.
void zeroIsNullNumber(const rf::Record& n, int f, ValueList& v) {
    v.zeroIsNull(std::to_string(n.getInt(f)));
}

void status(const rf::Record& n, int f, ValueList& v) {
    const std::int64_t situation = n.getInt(f);
    v.literal(situation == 2 ? "'E'" : situation == 3 ? "'C'" : "'P'");
}

void numberText(const rf::Record& n, int f, ValueList& v) {
    v.text(std::to_string(n.getInt(f)));
}

void recipientKind(const rf::Record& n, int f, ValueList& v) {
    v.integer(inscriptionKind(n.getText(f), 3));
}

void digitsOf(const rf::Record& n, int f, ValueList& v) {
    v.text(text::SOALFANUM(n.getText(f)));
}

void digitsOf14(const rf::Record& n, int f, ValueList& v) {
    v.text(text::SOALFANUM(n.getText(f), 14));
}

// A carrier that does not exist is no carrier: its id would point nowhere.
void carrierId(const rf::Record& n, int f, ValueList& v) {
    if (noteContext().carrierFound) {
        v.zeroIsNull(std::to_string(n.getInt(f)));
    } else {
        v.literal("null");
    }
}

// 1 (CIF) or 2 (FOB), any other value taken as 1, written as 0 or 1.
void freightMode(const rf::Record& n, int f, ValueList& v) {
    const std::int64_t freight = n.getInt(f);
    v.integer((freight == 1 || freight == 2 ? freight : 1) - 1);
}

void invoiceNumber(const rf::Record& n, int f, ValueList& v) {
    v.literal(padded(n.getInt(f), 6));
}

void nsu(const rf::Record& n, int f, ValueList& v) {
    const NoteContext& c = noteContext();
    v.zeroIsNull(c.stamped ? std::to_string(c.stampNsu) : n.getDecimal(f).toSql());
}

// nsu_data, dt_impressao: the stamp's day, or the note's.
void stampDate(const rf::Record& n, int f, ValueList& v) {
    const NoteContext& c = noteContext();
    v.date(c.stamped ? c.today : static_cast<calendar::DayNumber>(n.getInt(f)));
}

// nsu_hora, hr_impressao: the stamp's time, or the note's (none for 0).
void stampTime(const rf::Record& n, int f, ValueList& v) {
    const NoteContext& c = noteContext();
    if (c.stamped) {
        v.timeOfDay(c.now);
    } else {
        v.timeOrNull(static_cast<calendar::TimeNumber>(n.getInt(f)));
    }
}

// The columns of gestao.nf in statement order, each with what it takes: a column of the table
// and its value on one line, so that a column added or left out cannot shift the values of the
// columns after it. The issuer's and the carrier's columns come from noteContext().
const std::vector<Column>& noteColumns() {
    using R = const rf::Record&;
    static const std::vector<Column> columns = {
        {"id_nf", Value::NewId, "ID"},
        {"id_empresa", Value::Company},
        {"status", Value::Custom, "SITUA", &status},
        {"modelo", Value::Custom, {}, [](R, int, ValueList& v) { constantValue(v, "'01'"); }},
        {"serie", Value::Text, "SERIE"},
        {"numero", Value::Custom, "NUMER", &numberText},
        {"dt_emissao", Value::Date, "DTEMI"},
        {"dt_saient", Value::Date, "DTSE"},
        {"hr_saida", Value::TimeOrNull, "HRSAI"},
        {"nat_op", Value::Custom, {}, [](R, int, ValueList& v) { constantValue(v, "' '"); }},
        {"tp_docto", Value::Text, "SAIENT"},
        {"ind_formapag", Value::Custom, {}, [](R, int, ValueList& v) { constantValue(v, "1"); }},
        {"cod_mun_ocorrencia", Value::Custom, {},
         [](R, int, ValueList& v) { v.integer(issuer().municipalityCode); }},
        {"motivo_cancelamento", Value::Text, "MOTIVO_CANCELAMENTO"},
        {"cnpj_emitente", Value::Custom, {},
         [](R, int, ValueList& v) { v.text(text::SOALFANUM(issuer().cnpj)); }},
        {"nome_emitente", Value::Custom, {}, [](R, int, ValueList& v) { v.text(issuer().name); }},
        {"fantasia_emitente", Value::Custom, {},
         [](R, int, ValueList& v) { v.text(issuer().tradeName); }},
        {"ie_emitente", Value::Custom, {},
         [](R, int, ValueList& v) { v.text(text::SOALFANUM(issuer().ie)); }},
        {"iest_emitente", Value::Null},
        {"im_emitente", Value::Custom, {},
         [](R, int, ValueList& v) { v.text(text::SOALFANUM(issuer().im)); }},
        {"cnae_emitente", Value::Null},
        {"id_desrem", Value::Custom, "IDCLIENTE", &zeroIsNullNumber},
        {"nome_desrem", Value::Text, "NOME"},
        {"tipo_inscr_desrem", Value::Custom, "CGCPF", &recipientKind},
        {"inscr_desrem", Value::Custom, "CGCPF", &digitsOf},
        {"ie_desrem", Value::Custom, "IE", &digitsOf14},
        {"inscr_suframa_desrem", Value::Custom, {},
         [](R, int, ValueList& v) { constantValue(v, "' '"); }},
        {"bc_icms", Value::Decimal, "BASEICMS"},
        {"vl_icms", Value::Decimal, "VLICMS"},
        {"bc_icmsst", Value::Decimal, "BASEICMSSUB"},
        {"vl_icmsst", Value::Decimal, "VLICMSSUB"},
        {"vl_ii", Value::Zero},
        {"vl_ipi", Value::Decimal, "VLTOTIPI"},
        {"vl_pis", Value::Zero},
        {"vl_cofins", Value::Zero},
        {"vl_serv_nt_icms", Value::Decimal, "TOT_SERVICOS"},
        {"bc_iss", Value::Decimal, "BC_ISSQN"},
        {"vl_iss", Value::Decimal, "TOT_ISSQN"},
        {"vl_pis_serv", Value::Zero},
        {"vl_cofins_serv", Value::Zero},
        {"vl_ret_pis", Value::Zero},
        {"vl_ret_cofins", Value::Zero},
        {"vl_ret_csll", Value::Zero},
        {"bc_irrf", Value::Zero},
        {"vl_irrf", Value::Zero},
        {"bc_ret_prev", Value::Decimal, "BC_FUNRURAL"},
        {"aliq_ret_prev", Value::Decimal, "ALIQ_FUNRURAL"},
        {"vl_ret_prev", Value::Decimal, "VL_FUNRURAL"},
        {"vl_produtos", Value::Decimal, "VLTOTPROD"},
        {"vl_frete", Value::Decimal, "VLFRETE"},
        {"vl_seguro", Value::Decimal, "VLSEGUR"},
        {"vl_desconto", Value::Decimal, "VLDESCO"},
        {"vl_outras", Value::Decimal, "OUTRDESP"},
        {"vl_nf", Value::Decimal, "VLTOTNF"},
        {"id_transp", Value::Custom, "IDTRANS", &carrierId},
        {"mod_frete", Value::Custom, "FRETE", &freightMode},
        {"tipo_inscr_transp", Value::Custom, {},
         [](R, int, ValueList& v) {
             static const int at = traField("CGCPF");
             v.zeroIsNull(std::to_string(inscriptionKind(carrierText(at), 0)));
         }},
        {"inscr_transp", Value::Custom, {},
         [](R, int, ValueList& v) {
             static const int at = traField("CGCPF");
             v.text(text::SOALFANUM(carrierText(at), 14));
         }},
        {"nome_transp", Value::Custom, {}, [](R, int, ValueList& v) {
             static const int at = traField("NOME");
             v.text(carrierText(at));
         }},
        {"ie_transp", Value::Custom, {},
         [](R, int, ValueList& v) {
             static const int at = traField("IE");
             v.text(text::SOALFANUM(carrierText(at), 14));
         }},
        {"ender_transp", Value::Custom, {},
         [](R, int, ValueList& v) {
             static const int at = traField("ENDER");
             v.text(carrierText(at));
         }},
        {"munic_transp", Value::Custom, {},
         [](R, int, ValueList& v) {
             static const int at = traField("MUNIC");
             v.text(carrierText(at));
         }},
        {"uf_transp", Value::Custom, {},
         [](R, int, ValueList& v) {
             static const int at = traField("UF");
             v.literal(tav00::TXTSQL(carrierText(at), 1));
         }},
        {"vl_servico_transp", Value::Zero},
        {"bc_icms_transp", Value::Zero},
        {"aliq_icms_transp", Value::Zero},
        {"vl_icms_retido_transp", Value::Zero},
        {"cfop_transp", Value::Null},
        {"cod_mun_transp", Value::Null},
        {"num_fatura", Value::Custom, "NUMER", &invoiceNumber},
        {"vl_orig_fatura", Value::Decimal, "VLTOTNF"},
        {"vl_desc_fatura", Value::Zero},
        {"vl_liqu_fatura", Value::Decimal, "VLTOTNF"},
        {"rec_antecipado", Value::Zero},
        {"cod_condpagto", Value::Integer, "FORMAP"},
        {"uf_emb_exp", Value::Null},
        {"local_emb_exp", Value::Null},
        {"inf_nota_empenho", Value::Null},
        {"inf_pedido", Value::Custom, "NUMPED", &numberText},
        {"inf_contrato", Value::Null},
        {"tp_amb", Value::Null},
        {"forma_emissao", Value::Null},
        {"finalidade_emissao", Value::Null},
        {"tp_imp_danfe", Value::Null},
        {"danfe_impresso", Value::Null},
        {"cod_uf_emitente", Value::Null},
        {"codigo_chave_nfe", Value::Null},
        {"chave_acesso_nfe", Value::Null},
        {"digest_value", Value::Null},
        {"num_protocolo", Value::Null},
        {"dt_protocolo", Value::Null},
        {"hr_protocolo", Value::Null},
        {"cod_status_nfe", Value::Null},
        {"desc_status_nfe", Value::Null},
        {"num_protocolo_canc_nfe", Value::Null},
        {"dt_protocolo_canc_nfe", Value::Null},
        {"hr_protocolo_canc_nfe", Value::Null},
        {"cod_status_canc_nfe", Value::Null},
        {"desc_status_canc_nfe", Value::Null},
        {"nsu", Value::Custom, "NSU", &nsu},
        {"nsu_data", Value::Custom, "NSU_DATA", &stampDate},
        {"nsu_hora", Value::Custom, "NSU_HORA", &stampTime},
        {"dt_impressao", Value::Custom, "DATA_IMPRESSAO", &stampDate},
        {"hr_impressao", Value::Custom, "HORA_IMPRESSAO", &stampTime},
        {"especie_docto", Value::Custom, {}, [](R, int, ValueList& v) { constantValue(v, "'NF'"); }},
        {"num_pedido", Value::Custom, "NUMPED", &zeroIsNullNumber},
        {"num_entrega", Value::Null},
        {"id_maqecf", Value::Custom, "CF_ID_MAQECF", &zeroIsNullNumber},
        {"num_cupom_fiscal", Value::Custom, "CF_NUMERO", &zeroIsNullNumber},
        {"num_contr_form", Value::Integer, "NCF"},
        {"vol_m3", Value::Zero},
        {"bc_icms_antecipado", Value::Decimal, "BC_ICMSST_COBRANT"},
        {"vl_icms_antecipado", Value::Decimal, "VL_ICMSST_COBRANT"},
        {"receita_emitida", Value::Text, "RECEITA_EMITIDA"},
        {"contabilizado", Value::Null},
        {"vl_entrada", Value::Decimal, "VLENTRADA"},
        {"bc_icmsst_cobrant", Value::Zero},
        {"vl_icmsst_cobrant", Value::Zero},
    };
    return columns;
}

// The digits of a CEP as a whole number, 0 without digits: never letters in the statement.
std::int64_t postalCode(const std::string& cep) {
    std::int64_t number = 0;
    for (char c : text::SOALFANUM(cep)) {
        if (c >= '0' && c <= '9' && number < 100000000000LL) {
            number = number * 10 + (c - '0');
        }
    }
    return number;
}

void appendAddress(const rf::Record& n, const Fields& f, const std::string& uf,
                   RowStatement& out) {
    out = "INSERT INTO gestao.nfendereco(id_nf, tipo, cnpj, logradouro, numero, complemento, "
          "bairro, cod_municipio, nome_municipio, uf, cep, cod_pais, nome_pais, telefone) "
          "VALUES (";
    ValueList v(out);
    v.integer(n.getInt(f.nf("ID")) + noteRun().noteOffset);
    v.constant("'D'");
    v.constant("Null");
    v.text(n.getText(f.nf("ENDER")));
    v.constant("' '");
    v.constant("' '");
    v.text(n.getText(f.nf("BAIRR")));
    v.constant("Null");
    v.text(n.getText(f.nf("MUNIC")));
    v.text(uf);
    v.integer(postalCode(n.getText(f.nf("CEP"))));
    v.constant("Null");
    v.constant("Null");
    v.constant("Null");
    out += ");";
}

}  // namespace

void nf() {
    setCaption("Convertendo Notas Fiscais...");
    if (tav00::glo::id_empresa > kLastCompany) {
        return;
    }
    LegacySource notes("NF");
    if (notes.file().records().value_or(0) == 0) {
        return;
    }
    NoteRun& r = noteRun();
    r = NoteRun{};
    const rf::Record parameters = parameterRecord();
    const Issuer issuer = readIssuer(parameters);
    takeIdOffset("gestao.nf", "id_nf");
    r.noteOffset = runState().offset;
    std::int64_t nsu = nextNsu(notes.file());
    LegacySource carriers("TRA");
    const Fields f(notes.file().decl(), carriers.file().decl());
    beginTransaction();
    // The addresses and additional data are numbered by their sequences; restarted, a rerun
    // after a kill numbers them as an uninterrupted run, clear of every existing row.
    restartSequence("gestao.nfendereco", "id_nfendereco", "/gestao.nf");
    restartSequence("gestao.obsfiscal", "id_obsfiscal", "/gestao.nf");
    switchTriggers(kTriggers, false, "/gestao.nf");
    const std::vector<ForeignKey> keysAside =
        setForeignKeysAside("gestao.nf", kPartTables, "/gestao.nf");
    readSituations();
    RunState& state = runState();
    rf::RecordFile& carrierFile = carriers.file();
    const LookupSet states("SELECT sigla, nome FROM gestao.estado;", "/gestao.estado");
    const std::string head = insertHead("gestao.nf", noteColumns());
    const std::vector<int> noteFields =
        resolveFields("gestao.nf", noteColumns(), notes.file().decl());
    std::optional<PipelinedRows> pipelined(std::in_place);
    while (notes.next()) {
        countRecord();
        rf::Record& n = notes.record();
        const std::int64_t id = n.getInt(f.nf("ID"));
        const std::string idText = std::to_string(id);
        if (text::clip(n.getText(f.nf("SERIE"))) == "**" &&
            text::clip(n.getText(f.nf("SAIENT"))).empty() && n.getInt(f.nf("DTEMI")) == 0) {
            skipRecord("reserved number");  // not a note
            continue;
        }
        if (const std::int64_t order = n.getInt(f.nf("NUMPED")); order != 0) {
            state.statement = "UPDATE gestao.nf SET num_pedido=Null WHERE id_empresa=";
            ValueList(state.statement).integer(tav00::glo::id_empresa);
            state.statement += " AND num_pedido=";
            ValueList(state.statement).integer(order);
            state.statement += ";";
            executeStatement([&] {
                return "/gestao.nf/id_nf: " + idText + " (pedido " + std::to_string(order) + ")";
            });
        }
        rf::Record& t = carrierFile.record();
        t.clear();
        t.setInt(f.tra("ID"), n.getInt(f.nf("IDTRANS")));
        // Only a carrier the file does not have leaves the note's carrier blank; a carriers
        // file that cannot be read halts, or the notes would convert without their carrier.
        const bool carrierFound =
            n.getInt(f.nf("IDTRANS")) != 0 &&
            getOrHalt(carrierFile, "KEYID", "/gestao.nf/id_nf: " + idText);
        if (!carrierFound) {
            t.clear();
        }
        if (!stateExists(states, t.getText(f.tra("UF")))) {
            t.setText(f.tra("UF"), "");
        }
        NoteContext& context = noteContext();
        context = NoteContext{&issuer, &t, carrierFound};
        const auto issued = static_cast<calendar::DayNumber>(n.getInt(f.nf("DTEMI")));
        if (n.getDecimal(f.nf("NSU")).isZero() && issued > nsuCutoff()) {
            context.stamped = true;
            context.stampNsu = nsu++;
            context.today = calendar::clock().today();
            context.now = calendar::clock().now();
        }
        state.statement.assign(head);
        appendValues(noteColumns(), noteFields, n, r.noteOffset, state.statement);
        state.statement += ");";
        executeRow([&] { return "/gestao.nf/id_nf: " + idText; });
        r.written.insert(id + r.noteOffset);

        std::string uf = n.getText(f.nf("UF"));
        if (!stateExists(states, uf)) {
            uf = "SC";
        }
        appendAddress(n, f, uf, state.statement);
        executeRow([&] { return "/gestao.nfendereco/id_nf: " + idText; });

        const std::string additional = n.getText(f.nf("DADOS_ADIC"));
        if (!text::clip(additional).empty()) {
            state.statement = "INSERT INTO gestao.obsfiscal(id_nf, id_empresa, tipo, descr_compl) "
                              "VALUES (";
            ValueList(state.statement)
                .integer(id + r.noteOffset)
                .integer(tav00::glo::id_empresa)
                .constant("'I'")
                .text(additional);
            state.statement += ");";
            executeRow([&] { return "/gestao.obsfiscal/id_nf: " + idText; });
        }
    }
    pipelined.reset();
    paintProgress();
    resetSequence("gestao.nf", "id_nf", "/gestao.nf");
    resetSequence("gestao.nfendereco", "id_nfendereco", "/gestao.nf");
    runSubStep(itemsStep());
    runSubStep(taxesStep());
    executeOrHalt("UPDATE gestao.empresa SET numero_nf=" +
                      std::to_string(parameters.integer("NUMERO_NF")) +
                      ",serie_nf=" + tav00::TXTSQL(parameters.text("SERIE_NF")) +
                      " WHERE id_empresa=" + std::to_string(tav00::glo::id_empresa.load()) + ";",
                  "/gestao.empresa");
    addForeignKeysAgain(keysAside);
    switchTriggers(kTriggers, true, "/gestao.nf");
    commitTransaction("/gestao.nf");
    r = NoteRun{};
}

}  // namespace conversion::steps
