#pragma once
// The wizard's pages. Until a page is built in full it is a plain page with its caption and its
// Back / Next buttons, moving along the wizard's fixed order.

namespace qm {

class TfrmMain;

// Registers every wizard page class with the main window.
void RegisterWizardPages(TfrmMain& main);

} // namespace qm
