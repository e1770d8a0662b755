#pragma once

// The pages of the node kinds with a device view (motor controller, DC/DC, Tarvel), installed by
// the program in the node-page hooks.
namespace NodePages {

void install();

} // namespace NodePages
