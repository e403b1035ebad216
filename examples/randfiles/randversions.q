Quillvorn, keeping watch since breakfast
Quillvorn channel warden, patient edition
Quillvorn on a steady diet of pings
Quillvorn, powered by tea and select()
Quillvorn, one thread and a lot of coffee
Quillvorn lighthouse keeper build
Quillvorn, now with extra vigilance
Quillvorn, friendly until flooded
Quillvorn garden gnome edition
Quillvorn, the quiet one in the corner
Quillvorn night shift release
Quillvorn, tidying channels one mode at a time
