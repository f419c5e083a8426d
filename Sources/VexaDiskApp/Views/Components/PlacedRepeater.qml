import QtQuick

// A Repeater for a list that changes while it is shown (what a scan or a plugged-in disk
// brings): each item is laid out as it comes, inside and in the rows and columns around it,
// rather than at the next frame. Until then a new item lies at the top left of its list, over
// the controls drawn there, and takes the clicks meant for them.
Repeater {
    onItemAdded: (index, item) => {
        // Sizes from the inside out, then places from the outside in, then the lists around it
        // from the nearest out.
        const sizes = node => {
            for (let i = 0; i < node.children.length; ++i)
                sizes(node.children[i])
            node.ensurePolished()
        }
        const places = node => {
            node.ensurePolished()
            for (let i = 0; i < node.children.length; ++i)
                places(node.children[i])
        }
        sizes(item)
        places(item)
        for (let around = item.parent; around; around = around.parent) {
            if (typeof around.forceLayout === "function")
                around.forceLayout()
            else
                around.ensurePolished()
        }
    }
}
