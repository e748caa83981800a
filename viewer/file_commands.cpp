/*
 * Carries out the File menu's commands. Image and stream loads pass through openForLoad, which
 * closes the device and clears currentSource before the new source opens; only then are the
 * acquisition state, input kind and widgets set to match. Stores write either currentImage or the
 * slots of the ring bufferImages. Commands that open a chooser ask refuseWhileBusy first, and the
 * two buffer loops hold a BusyCommand while they pump events.
 */
#include "file_commands.h"

#include <FL/Fl.H>
#include <cstring>
#include <string>
#include <string_view>

#include "acquisition.h"
#include "callbacks.h"
#include "dialogs.h"
#include "file_names.h"
#include "main_loop.h"
#include "messages.h"
#include "panels.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// Events are pumped every this many files during buffer loads and stores.
constexpr int kPumpEvery = 8;

// Returns null when the user cancels. The text belongs to the chooser, so callers that need it for
// longer copy it into a string first.
const char* choose(const char* message, const char* pattern) {
    return viewerDialogs().fileChooser(message, pattern, fileChooserDir(), 0);
}

void pumpEvents() { Fl::check(); }

// Common start of every load: the device closes and the windows empty. On
// a failed open the viewer drops to input None instead of keeping a state
// without a source.
bool openForLoad(zelAcquireImages* source, const char* name) {
    statusMessage("File name: %s", name);
    // Cleared before anything closes, so a failed open cannot leave currentSource pointing at the
    // source used before.
    currentSource = nullptr;
    if (videoObject) videoObject->Close();
    mainUI->leftWindow->ClearImage();
    mainUI->rightWindow->ClearImage();
    if (!source->Open(name)) {
        statusMessage("%.255s", source->errorText);
        currentImage = nullptr;
        fallBackToNone();
        return false;
    }
    return true;
}

// Widget states after a pair or a stream was loaded.
void showLoaded() {
    ViewerUI* ui = mainUI;
    selectChoiceItem(ui->inputChoice, 3);
    ui->display3DButton->activate();
    ui->continuousButton->activate();
    ui->freezeButton->activate();
    // The buttons become usable but start switched off, matching the single-frame state that
    // loadSource sets.
    ui->continuousButton->value(0);
    ui->freezeButton->value(0);
    for (Fl_Widget* w : {static_cast<Fl_Widget*>(ui->recordButton),
                         static_cast<Fl_Widget*>(ui->clearButton),
                         static_cast<Fl_Widget*>(ui->currentFrameCounter),
                         static_cast<Fl_Widget*>(ui->sizeChoice),
                         static_cast<Fl_Widget*>(ui->frameChoice),
                         static_cast<Fl_Widget*>(ui->rateChoice)})
        w->deactivate();
}

std::string folderOf(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash ? std::string(name, size_t(slash - name)) : std::string(".");
}

// Cancelling the chooser returns before openForLoad, so the running source and the shown images
// stay as they were. The state variables change only after a successful open; on a failed one
// openForLoad has already reported the error and switched the input to None.
void loadSource(zelAcquireImages* source, const char* message, const char* pattern,
                int kind) {
    if (refuseWhileBusy()) return;
    const char* chosen = choose(message, pattern);
    if (!chosen) return;
    const std::string name(chosen);
    if (!openForLoad(source, name.c_str())) return;
    currentSource = source;
    acqState = ACQ_SINGLE;
    inputKind = kind;
    grabCount = 1;
    statusMessage("File read: %s", name.c_str());
    showLoaded();
    updateParams();
}

// Picks the writer by the kind text. "BMP" needs only the images and leaves early; the other kinds
// are computed from currentImage by stereoProcess first, so both must exist. An unknown kind
// writes nothing and shows no message.
void storeFrameData(const char* kind, const char* name) {
    const std::string_view k(kind);
    if (k == "BMP") {
        saveCurrentImages(name);
        nextSequenceName(name);
        return;
    }
    if (!currentImage || !stereoProcess) {
        statusMessage("No 3D data!");
        return;
    }
    bool ok = false;
    const char* done = "";
    if (k == "Disparity" || k == "Disparity BMP") {
        stereoProcess->CalcStereo(currentImage, false);
        // Whether the calculation worked is read from the image itself: both the flag and the data
        // must be there before anything is saved.
        if (!currentImage->haveDisparity || !currentImage->disparity) {
            statusMessage("No disparity data!");
            return;
        }
        ok = currentImage->SaveDisparity(name, k == "Disparity BMP");
        done = "Disparity image stored";
    } else if (k == "3D") {
        if (!stereoProcess->Calc3D(currentImage, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                   nullptr)) {
            statusMessage("No 3D data: %.200s", zelError);
            return;
        }
        ok = currentImage->Save3DPointArray(name);
        done = "3D point array stored";
    } else if (k == "WRL") {
        int x = 0, y = 0, w = 0, h = 0;
        mainUI->rightWindow->GetSelection(&x, &y, &w, &h);
        currentImage->have3D = false;
        float minZ = 0, maxZ = 0;
        stereoProcess->Calc3D(currentImage, x, y, w, h, nullptr, nullptr, 0, &minZ, &maxZ);
        if (!stereoProcess->Calc3D(currentImage, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                   nullptr)) {
            statusMessage("No 3D data: %.200s", zelError);
            return;
        }
        ok = currentImage->SaveWRL(name);
        done = "WRL file stored";
    } else {
        return;
    }
    if (ok)
        statusMessage("%s", done);
    else
        statusMessage("Couldn't write %s", name);
}

}  // namespace

bool saveCurrentImages(const char* name) {
    if (!currentImage || !currentImage->haveImages) {
        statusMessage("No images, did not write file");
        return false;
    }
    if (!currentImage->SaveToFile(name)) {
        statusMessage("Couldn't write %s", name);
        return false;
    }
    statusMessage("Files written");
    return true;
}

// Turns name into a numbered base, then saves slot after slot, replacing base by its successor
// each time: "take005" gives take005, take006 and so on. A failed write ends the store at once,
// and files written before it stay on disk.
void storeVideoBuffer(const char* name) {
    char base[kNameLength];
    if (std::strlen(name) > kNameLength - 1) {
        statusMessage("Buffer not stored: the name is longer than %d characters", kNameLength - 1);
        return;
    }
    if (!bufferBaseName(name, base, sizeof base)) {
        statusMessage("Buffer not stored: %s leaves no name to number", name);
        return;
    }
    // Must be in place before the first pumpEvents: Fl::check can run other callbacks in the
    // middle of this loop, and the load and store commands among them ask refuseWhileBusy before
    // touching the ring.
    BusyCommand busy;
    int visited = 0;
    for (int slot = 0; slot < bufferCount; slot++) {
        zelStereoImage* image = bufferImages[slot];
        // A slot without images writes no file but still uses up its number. From base r000, slot
        // 2 is r002 whether or not slot 1 held a frame.
        if (image && image->haveImages && !image->SaveToFile(base)) {
            statusMessage("Couldn't write %s; stored %d of %d frames", base, visited, bufferCount);
            return;
        }
        visited++;
        char next[kNameLength];
        // A wrap matters only if another slot follows. Starting at r998, two frames fit as r998
        // and r999; with a third frame the loop stops here instead of going on at r000.
        if (sequenceSuccessor(base, next, sizeof next) == Successor::Wrapped && slot + 1 < bufferCount) {
            // The next number would start again at 000 over the first files;
            // nor is it proposed to the next chooser.
            nextNameValid = false;
            statusMessage("Stopped after %s: the numbers would wrap past 999; stored %d of %d frames",
                          base, visited, bufferCount);
            return;
        }
        // Through nextSequenceName, so the next chooser proposes the next
        // free name of the sequence.
        if (nextSequenceName(base)) std::memcpy(base, nextName, sizeof base);
        // Pumping keeps the window alive during a long store. A pumped event may also set
        // exitCode; any value other than -1 ends the loop.
        if (visited % kPumpEvery == 0) {
            pumpEvents();
            if (exitCode != -1) return;
        }
    }
    statusMessage("Wrote %d files at %s", visited, base);
}

void cb_LoadImages(Fl_Widget*, void*) {
    loadSource(fileSource, "Load BMP files", "{*.bmp}", INPUT_FILE);
}

void cb_LoadStream(Fl_Widget*, void*) {
    loadSource(streamSource, "Images from stream file", "{*.kpf}", INPUT_VIDEO);
    // loadSource returns no result, so success is read from currentSource, which openForLoad has
    // cleared if the open failed.
    if (currentSource == streamSource) {
        mainUI->streamCounter->activate();
        mainUI->streamCounter->value(0);
    }
}

// The menu entry passes the kind as a string in data. "buffer" stores the whole ring, while any
// other text goes to storeFrameData for the current frame.
void cb_Store(Fl_Widget*, void* data) {
    if (refuseWhileBusy() || !data) return;
    const char* kind = static_cast<const char*>(data);
    const bool wrl = std::string_view(kind) == "WRL";
    const char* chosen = choose("Store current images to file", wrl ? "{*.wrl}" : "{*.bmp}");
    if (!chosen) {
        statusMessage("Images not stored");
        return;
    }
    const std::string name(chosen);
    if (std::string_view(kind) == "buffer")
        storeVideoBuffer(name.c_str());
    else
        storeFrameData(kind, name.c_str());
}

void cb_StoreContinuous(Fl_Widget*, void*) {
    continuousSave = !continuousSave;
    debugMessage(continuousSave ? "Turning on continuous saving" : "Turning off continuous saving");
    // The windows are given pointers to these arrays, so the arrays are static and outlive the
    // callback.
    static char leftBase[] = "zel-image-left";
    static char rightBase[] = "zel-image-right";
    mainUI->leftWindow->saveName = leftBase;
    mainUI->rightWindow->saveName = rightBase;
}

// Reads images from the file source into the slots from 0 up, until the source returns null, a
// slot cannot be filled, the ring is full or an exit is requested. The frames read up to then are
// kept, and the state below is set for them in each of these cases.
void cb_LoadVideoBuffer(Fl_Widget*, void*) {
    if (refuseWhileBusy()) return;
    const char* chosen = choose("Load BMP files", "{*.bmp}");
    if (!chosen) return;
    const std::string name(chosen);
    if (!openForLoad(fileSource, name.c_str())) return;
    BusyCommand busy;
    currentSource = fileSource;
    bufferPos = 0;
    bufferCount = 0;
    while (bufferCount < bufferSize) {
        zelStereoImage* frame = fileSource->GetImage(0);
        if (!frame) break;
        statusMessage("Reading %s", fileSource->Name() ? fileSource->Name() : "");
        if (!replaceBufferSlot(bufferCount, frame)) {
            statusMessage("Couldn't keep %s in the buffer", fileSource->Name() ? fileSource->Name() : "");
            break;
        }
        // Counted only after the slot was replaced, so slots 0 to bufferCount - 1 are the ones
        // filled by this load.
        bufferCount++;
        if (bufferCount % kPumpEvery == 0) {
            pumpEvents();
            if (exitCode != -1) break;
        }
    }
    acqState = ACQ_SINGLE;
    inputKind = INPUT_BUFFER;
    grabCount = 1;
    // Stands one past the last loaded slot: five files fill slots 0 to 4 and leave bufferPos at 5.
    bufferPos = bufferCount;
    statusMessage("%d file(s) read: %s", bufferCount, folderOf(name.c_str()).c_str());
    ViewerUI* ui = mainUI;
    ui->currentFrameCounter->maximum(bufferCount);
    ui->currentFrameCounter->value(0);
    selectChoiceItem(ui->inputChoice, 2);
    ui->display3DButton->activate();
    ui->continuousButton->activate();
    ui->freezeButton->activate();
    ui->continuousButton->value(0);
    ui->freezeButton->value(0);
    ui->recordButton->deactivate();
    ui->clearButton->activate();
    ui->currentFrameCounter->activate();
    ui->sizeChoice->deactivate();
    ui->frameChoice->deactivate();
    ui->rateChoice->deactivate();
    updateParams();
}

void cb_StreamCounter(Fl_Widget* w, void*) {
    if (refuseWhileBusy()) return;
    if (!streamSource || currentSource != streamSource) return;
    acqState = ACQ_SINGLE;
    grabCount = 1;
    updateAcqButtons();
    auto* counter = static_cast<Fl_Valuator*>(w);
    int want = int(counter->value());
    // The counter numbers frames from 1, but cb_LoadStream sets it to 0, so lower values are
    // raised to 1 and shown that way.
    if (want < 1) {
        want = 1;
        counter->value(1);
    }
    // The skip is relative to the frame after frameNum. With frameNum 3, asking for 4 needs no
    // skip, asking for 7 skips 3, and asking for 2 passes -2 to go back.
    if (want != streamSource->frameNum + 1) streamSource->SkipFrame(want - streamSource->frameNum - 1);
}

void cb_StoreStream(Fl_Widget*, void*) {
    if (refuseWhileBusy()) return;
    const char* chosen = choose("Stream images to file", "{*.kpf}");
    if (!chosen) return;
    const std::string name(chosen);
    if (videoObject->StreamOpen(name.c_str(), 200, nullptr, 0)) {
        statusMessage("Opened streaming file %s", name.c_str());
        // Opening the file only enables the button, and its value is set to 0 below. Recording
        // starts when the user switches it on and cb_Stream runs.
        mainUI->streamButton->activate();
    } else {
        statusMessage("Can't open streaming file %s - %.255s", name.c_str(), zelError);
        mainUI->streamButton->deactivate();
    }
    mainUI->streamButton->value(0);
}

void cb_Stream(Fl_Widget* w, void*) {
    if (static_cast<Fl_Button*>(w)->value())
        videoObject->StreamStart();
    else
        videoObject->StreamStop();
}

void cb_LoadParameters(Fl_Widget*, void*) {
    if (refuseWhileBusy()) return;
    const char* chosen = choose("Camera parameter files", "{*.ini}");
    if (!chosen) return;
    const std::string name(chosen);
    // Tested after the chooser has closed, because events handled while it was open may have
    // changed the acquisition state.
    if (acqState == ACQ_CONTINUOUS) {
        statusMessage("Can't change parameters during processing");
        return;
    }
    if (videoObject->ReadParams(name.c_str())) {
        // The file source takes over the same parameters only once videoObject has accepted the
        // file.
        if (fileSource) fileSource->ReadParams(name.c_str());
        statusMessage("%s read", name.c_str());
    } else {
        statusMessage("Couldn't read %s; %.255s", name.c_str(), videoObject->errorText);
    }
    updateParams();
}

void cb_StoreParameters(Fl_Widget*, void*) {
    if (refuseWhileBusy()) return;
    const char* chosen = choose("Camera parameter files", "{*.ini}");
    if (!chosen) return;
    char file[kNameLength];
    // On refusal parameterFileName has already shown its own message, so nothing is added here.
    if (!parameterFileName(chosen, file, sizeof file)) return;
    bool ok;
    if (currentSource) {
        ok = currentSource->SaveParams(file);
    } else {
        ok = videoObject->SaveParams(file);
        if (ok && fileSource) fileSource->SaveParams(file);
    }
    if (ok)
        statusMessage("%s written", file);
    else
        statusMessage("Couldn't write %s", file);
}

void cb_DownloadFromDevice(Fl_Widget*, void*) {
    if (refuseWhileBusy()) return;
    if (acqState == ACQ_CONTINUOUS) {
        statusMessage("Can't change parameters during processing");
        return;
    }
    // Without a file name ReadParams reads from the device. updateParams runs after a failure too.
    if (!videoObject->ReadParams()) statusMessage("Couldn't read params from device");
    updateParams();
}

void cb_UploadToDevice(Fl_Widget*, void*) {
    if (refuseWhileBusy()) return;
    // The result is the button's index: Cancel is 0, No is 1 and Yes is 2. Changing the order of
    // the buttons means changing this number, since the upload overwrites the device's parameters.
    if (viewerDialogs().choice("Really upload, erasing old parameters?", "Cancel", "No", "Yes") != 2)
        return;
    if (videoObject->SaveParams())
        statusMessage("Parameters written to device");
    else
        statusMessage("Couldn't write parameters to device");
}
