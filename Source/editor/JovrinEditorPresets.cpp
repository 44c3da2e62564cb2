/*
 * Builds the preset menu, acts on the choice made in it and runs the save dialog. Menu ids carry
 * the choice: 0 means dismissed, ids from 1 are factory presets, and ids from firstUserPresetId
 * are positions in userPresetFiles. buildPresetMenu() refills that list and presetChosen() reads
 * it later, so the two must agree on the numbering. Menu and dialog are both asynchronous and
 * return through callbacks that first check the editor still exists. Loading and saving go through
 * the processor, and the preset button's text is refreshed afterwards.
 */
#include "JovrinEditor.h"

#include "PluginUserData.h"

#include <algorithm>

void JovrinEditor::addFactoryPresets (juce::PopupMenu& menu, const std::vector<jv::Preset>& presets, int currentIndex,
                                      const juce::String& workingName)
{
    // The two lists run in parallel: category c has its items in subMenus[c]. Categories appear in
    // the order their first preset does, and a preset without one goes under "Factory".
    juce::StringArray categories;
    std::vector<juce::PopupMenu> subMenus;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        const auto category = preset.category.isEmpty() ? juce::String ("Factory") : preset.category;
        auto c = categories.indexOf (category);
        if (c < 0)
        {
            c = categories.size();
            categories.add (category);
            subMenus.emplace_back();
        }
        // A tweaked-and-renamed sound is no longer that factory preset, though its index stays.
        const bool loaded = (int) i == currentIndex && preset.name == workingName;
        // Ids start at 1 because the menu reports 0 when it is closed without a choice. The
        // factory ids must stay below firstUserPresetId, or presetChosen() would take them for
        // user files.
        subMenus[(size_t) c].addItem ((int) i + 1, preset.name, true, loaded);
    }

    menu.addSectionHeader ("Factory");
    for (int c = 0; c < categories.size(); ++c)
        menu.addSubMenu (categories[c], subMenus[(size_t) c]);
}

juce::PopupMenu JovrinEditor::buildPresetMenu()
{
    const auto current = proc.presetIndex.load();
    const auto name = workingPresetName();

    juce::PopupMenu menu;
    addFactoryPresets (menu, jv::factoryPresets(), current, name);

    // Replaces the stored listing as a side effect; the ids handed out below are only valid for
    // this listing.
    userPresetFiles = jv::userdata::listPresets (proc.userDataFolder().getChildFile (jv::userdata::presetsFolderName));
    if (! userPresetFiles.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (int j = 0; j < userPresetFiles.size(); ++j)   // the listing holds at most 500
        {
            const auto title = userPresetFiles[j].getFileNameWithoutExtension();
            menu.addItem (firstUserPresetId + j, title, true, title == name);
        }
    }
    return menu;
}

void JovrinEditor::showPresetMenu()
{
    // The menu outlives this call, and the editor may be deleted while it is open. The safe
    // pointer is then null and the choice is dropped.
    buildPresetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (presetButton),
                                     [safe = juce::Component::SafePointer<JovrinEditor> (this)] (int chosen)
                                     {
                                         if (safe != nullptr)
                                             safe->presetChosen (chosen);
                                     });
}

void JovrinEditor::presetChosen (int id)
{
    if (id <= 0)
        return;

    if (id < firstUserPresetId)
    {
        const auto& factory = jv::factoryPresets();
        // Turns the id back into an index: id 1 is preset 0. An id past the end of the factory
        // list but below firstUserPresetId loads the last factory preset.
        const auto i = std::min (id - 1, (int) factory.size() - 1);
        proc.applyPresetWithSmartLock (factory[(size_t) i], nullptr, i);
    }
    else
    {
        // Called only to fill userPresetFiles, for an id that arrives before any listing was made;
        // the menu itself is thrown away.
        if (userPresetFiles.isEmpty())
            buildPresetMenu();
        const auto j = id - firstUserPresetId;
        // The listing may be shorter than the id expects, so a position outside it is ignored.
        if (! juce::isPositiveAndBelow (j, userPresetFiles.size()))
            return;
        // The file may have changed or gone since the menu listed it; the reader refuses it then.
        const auto loaded = proc.loadUserPreset (userPresetFiles[j]);
        if (loaded.failed())
            showPresetWarning (loaded.getErrorMessage());
    }
    refreshPresetName();
}

void JovrinEditor::savePreset()
{
    // One dialog at a time: a second request brings the open one forward and keeps what has been
    // typed.
    if (saveDialog != nullptr)
    {
        saveDialog->toFront (true);
        return;
    }

    saveDialog = std::make_unique<juce::AlertWindow> (
        "Save preset", "Name your preset. It keeps the knobs, modes, details, mixer and Studio pins.",
        juce::MessageBoxIconType::NoIcon, this);
    saveDialog->addTextEditor ("name", workingPresetName());
    if (auto* field = saveDialog->getTextEditor ("name"))
        field->setTitle ("Preset name");
    saveDialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The final false stops JUCE from deleting the window when it is dismissed, because saveDialog
    // owns it. saveDialogFinished() releases it.
    saveDialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [safe = juce::Component::SafePointer<JovrinEditor> (this)] (int result)
                                     {
                                         if (safe != nullptr)
                                             safe->saveDialogFinished (result);
                                     }),
                                 false);
}

void JovrinEditor::saveDialogFinished (int result)
{
    // Any result other than 1 closes the dialog without saving. The name has to be read before the
    // reset below, which destroys the text field.
    if (result == 1 && saveDialog != nullptr)
    {
        const auto saved = proc.saveUserPreset (saveDialog->getTextEditorContents ("name"));
        if (saved.getErrorMessage().isNotEmpty())
            showPresetWarning (saved.getErrorMessage());
        refreshPresetName();
    }
    saveDialog.reset();
}

void JovrinEditor::refreshPresetName()
{
    const auto name = workingPresetName();
    // Unchanged text causes no repaint, so this can be called freely, including from the timer.
    if (name != presetButton.getButtonText())
    {
        presetButton.setButtonText (name);
        presetButton.repaint();
    }
}

void JovrinEditor::showPresetWarning (const juce::String& message)
{
    // Not tied to the window: the box may outlive a window its host closes.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Preset")
                                      .withMessage (message)
                                      .withButton ("OK"),
                                  nullptr);
}
