// The conversion steps, one routine per step code, each in its own source file
// (step_<code>_<table>.cpp). Each is called by CONVERTEDADOS (main/conversion/conversion.h)
// inside a run and works on the run's state through the skeleton of main/conversion/step.h; none
// is called from anywhere else. A new step is declared here and entered in the step table of
// main/conversion/conversion.cpp.
#pragma once

namespace conversion::steps {

void detnatureza();  // 220: a general cost centre and the payables' nature details
void pcpsetor();     // 224: production-planning sectors into $pcpsetor
void lanctos();      // 251: cash and bank entries into gestao.lanctos
void st();           // 401: tax situations and their per-state ICMS rows
void nf();           // 402: fiscal notes with their addresses, items and tax lines
void colaborador();  // 404: technicians into collaborators, and the references to them
void fornecedor();   // 408: carriers into suppliers, and the references to them
void os();           // 415: service orders and their detail lines
void entradasTes();  // 436: the purchase entries' TES ids become TES codes
void estmovtoTes();  // 439: the entries' stock movements take the TES code
void itensTes();     // 446: entry items without a TES code or CFOP take the entry's
void carga();        // 481: loads into gestao.carga with vehicle and driver
void servico();      // 491: service lines pointed at their orders' ids
void grupo();     // 482: product groups into gestao.grupo
void vendedor();  // 483: sellers into gestao.vendedor
void socios();    // 484: company partners into gestao.socios
void formapag();  // 485: payment forms and their terms
void pauta();     // 486: price lists and their items

}  // namespace conversion::steps
