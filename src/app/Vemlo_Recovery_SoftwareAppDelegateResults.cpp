// The results screen and the wizard's lists, as the delegate sets them up.
#include "app/FindController.h"
#include "app/InterfaceImages.h"
#include "app/ListTables.h"
#include "app/PreviewController.h"
#include "app/ResultsScreen.h"
#include "app/SaveDataFlow.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"

// Connects the delegate's services to the list tables, results screen, save flow, preview and find
// that it creates here. Services supplied beforehand are respected: the two list fillers run the
// supplied function first and then the tables' own, while the others get a default only when
// empty. fillCellArray and fillCellArrayPTList call straight through services_, so unless those
// were supplied, this setup has to come first, as calling an empty std::function throws.
void Vemlo_Recovery_SoftwareAppDelegate::setUpResultViews() {
    // A null first image is taken to mean that the shared set has not been loaded yet.
    if (gRatingImages[0].isNull())
        loadSharedImages();
    listTables_ = std::make_unique<ListTables>(*this);
    resultsScreen_ = std::make_unique<ResultsScreen>(*this);
    saveDataFlow_ = std::make_unique<SaveDataFlow>(*this);
    if (!resultsScreen_->saveMarkedFiles)
        resultsScreen_->saveMarkedFiles = [this] { saveDataFlow_->saveData(); };
    auto chain = [](std::function<void()>& service, std::function<void()> own) {
        // The captures are initialised before the assignment, so the old function is moved out of
        // service before the wrapper replaces it, and the wrapper does not end up calling itself.
        service = [supplied = std::move(service), own = std::move(own)] {
            if (supplied)
                supplied();
            own();
        };
    };
    chain(services_.fillCellArray, [this] { listTables_->fillCellArray(); });
    chain(services_.fillCellArrayPTList, [this] { listTables_->fillCellArrayPTList(); });
    if (!services_.treeComplete)
        services_.treeComplete = [this] { resultsScreen_->treeComplete(); };
    if (!services_.showTree)
        services_.showTree = [this] { resultsScreen_->showTree(); };

    // Preview and find: owned by the delegate as Qt children; both stop before the tree changes.
    auto* preview = new PreviewController(*this);
    auto* finder = new FindController(*this);
    resultsScreen_->preview = [preview] { preview->preview(); };
    resultsScreen_->treeReaderStops.push_back([preview] { preview->stopReaders(); });
    resultsScreen_->treeReaderStops.push_back([finder] { finder->stopReaders(); });
    if (!services_.previewClose)
        services_.previewClose = [preview] { preview->previewClose(); };
}

void Vemlo_Recovery_SoftwareAppDelegate::fillCellArray() {
    services_.fillCellArray();
}

void Vemlo_Recovery_SoftwareAppDelegate::fillCellArrayPTList() {
    services_.fillCellArrayPTList();
}
