return { [501] = "Red Potion", [502] = "Orange Potion" }
