// Start-up of the framework's statics, in one fixed order whatever the link order.
#pragma once

// Runs the start-up steps once; called by the module's first static initialiser.
void StartFramework();
