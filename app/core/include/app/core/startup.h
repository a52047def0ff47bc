// The program's entry: what main does before and around the application object.
#pragma once
#include "app/core/ports.h"
#include "basekit/string.h"

// The keyboard layout of the boot image for a user-interface language: "/emb/de.klayout" for
// "de", "/emb/us.klayout" for "en" and "pl", "/emb/pt.klayout", "/emb/it.klayout"; null (no
// layout is loaded) for any other value.
Ref<String> keyboardLayoutFor(const Ref<String>& language);

// Natively: waits for the input service, up to two rounds of a 1,000 ms sleep and a look for
// "/logs/svc.hid.init.log", then 1,500 ms in every case. Hosted on Windows nothing. Answers
// whether the service's log was seen.
bool waitForInputService();

// The program's entry (main): the input-service wait, "tarvik.log" as standard output, the
// application object in theApp, started. Answers 0.
int tarvikMain(const WindowPorts& ui, const Ref<EnginePort>& engine);
