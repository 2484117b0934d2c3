#pragma once

// A session controller with the test doubles, its registry, accounts file and rule
// files in a temporary folder of its own.
#include "platform/registry.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"
#include "tests/support/sessiondoubles.h"

#include <QTemporaryDir>

#include <memory>

struct ControllerFixture {
    QTemporaryDir dir;
    Dialogs dialogs;
    Sounds sounds;
    DialUp dialUp;
    TSettings settings;
    std::unique_ptr<TRegistry> registry;
    std::unique_ptr<TSessionController> controller;

    QString AccountsPath() const { return dir.filePath("accounts.dat"); }
    // The services of the doubles; change them before StartController where needed.
    TSessionController::Services Services()
    {
        if (!registry)
            registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
        TSessionController::Services services{&dialogs, &sounds, &dialUp, registry.get(), AccountsPath()};
        services.rulesFolder = dir.path();
        return services;
    }
    void StartController(const TSessionController::Services& services)
    {
        controller = std::make_unique<TSessionController>(services, settings);
        controller->Accounts().LoadFile();
    }
    // Marks the rows (by position) as the user would.
    void Mark(const QList<int>& rows)
    {
        TMemTable& list = *controller->Messages();
        for (int row : rows) {
            list.SetRecNo(row + 1);
            list.Edit();
            list.FieldByName("Deleted").SetAsBoolean(true);
            list.Post();
        }
    }
};
